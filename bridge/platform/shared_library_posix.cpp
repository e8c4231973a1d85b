#include <dlfcn.h>

#include "platform/shared_library_posix.h"

namespace qpb::sys {

namespace {

std::string lastError(const std::string& otherwise) {
  const char* text = dlerror();
  return text ? text : otherwise;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* file) : file_(file) {
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) err_ = qpb::error("cannot load " + file_ + ": " + lastError("not found"));
}

void* SharedLibrary::find(const char* symbol) {
  // A null handle would make dlsym search the whole process instead.
  if (err_) return nullptr;
  dlerror();
  void* fn = dlsym(handle_, symbol);
  if (!fn) err_ = qpb::error("cannot load " + file_ + ": " + lastError(std::string(symbol) + " not found"));
  return fn;
}

}  // namespace qpb::sys
