#pragma once
// Runs each fuzz input the way the server runs a handler: on a thread with
// the stack size of a connection (256 KiB). One such thread serves every
// input in turn; starting a thread for each would cost more than most inputs.
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/sys.h"

namespace qpb::fuzzing {

class ConnectionStack {
 public:
  static void run(const std::function<void()>& fn) {
    static ConnectionStack* worker = new ConnectionStack();  // lives for the whole run
    worker->call(fn);
  }

 private:
  ConnectionStack() {
    if (!sys::startThread([this] { loop(); })) std::abort();
  }
  void call(const std::function<void()>& fn) {
    std::unique_lock lock(mu_);
    job_ = &fn;
    cv_.notify_all();
    cv_.wait(lock, [this] { return job_ == nullptr; });
  }
  void loop() {
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return job_ != nullptr; });
      (*job_)();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
};

}  // namespace qpb::fuzzing
