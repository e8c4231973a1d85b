#pragma once
// Shared libraries opened at their first use (POSIX only). Written by hand on
// dlopen: start-up must not pay for libraries only the update check uses.
#include <string>

#include "errors.h"

namespace qpb::sys {

// A library opened by its file name ("libcurl.so.4") and its functions looked
// up by name. The first failure (the library or a function missing) is kept
// as an error naming the library, with dlerror()'s text; after it no function
// is looked up. The library stays loaded for the life of the process.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* file);

  // Sets fn to the function named symbol; null when it cannot be found.
  template <class F>
  void resolve(F*& fn, const char* symbol) {
    fn = reinterpret_cast<F*>(find(symbol));
  }

  const Err& error() const { return err_; }

 private:
  void* find(const char* symbol);

  std::string file_;
  void* handle_ = nullptr;
  Err err_;
};

}  // namespace qpb::sys
