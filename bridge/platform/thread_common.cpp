#include <pthread.h>

#include <memory>

#include "platform/sys.h"

namespace qpb::sys {

// std::thread cannot set a stack size; pthreads (winpthreads on MinGW) can.
bool startThread(std::function<void()> fn, size_t stackBytes) {
  auto* task = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete task;
    return false;
  }
  return true;
}

}  // namespace qpb::sys
