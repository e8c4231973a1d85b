#pragma once
// Runs code the way the server runs a handler: on a thread with the stack
// size of a connection (256 KiB), not on the test's own 8 MiB main stack.
#include <functional>
#include <future>
#include <stdexcept>

#include "platform/sys.h"

namespace qpb::testing {

inline void onConnectionStack(const std::function<void()>& fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  if (!sys::startThread([&] {
        fn();
        done.set_value();
      })) {
    throw std::runtime_error("no thread");
  }
  finished.wait();
}

}  // namespace qpb::testing
