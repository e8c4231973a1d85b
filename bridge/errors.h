#pragma once
// Failures are values: an error is its message text, "no error" is an empty optional.
#include <optional>
#include <string>
#include <utility>

namespace qpb {

using Err = std::optional<std::string>;

inline Err error(std::string message) { return Err(std::move(message)); }

// A value or an error, for operations that answer something.
template <class T>
struct Result {
  T value{};
  Err err;
  static Result ok(T v) { return Result{std::move(v), std::nullopt}; }
  static Result fail(std::string message) { return Result{T{}, std::move(message)}; }
  explicit operator bool() const { return !err.has_value(); }
};

}  // namespace qpb
