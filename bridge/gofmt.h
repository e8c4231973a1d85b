#pragma once
// printf-style formatting with the verbs the log and error texts use:
// %s a text unchanged, %d an integer, %v a value's default form (an error
// prints its message), %q a quoted text with backslash escapes, %.Nq the
// first N characters quoted, %% a percent sign.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qpb {

class FmtArg {
 public:
  FmtArg(const char* s) : v_(std::string(s)) {}
  FmtArg(std::string s) : v_(std::move(s)) {}
  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(bool b) : v_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  FmtArg(I i) : v_(static_cast<long long>(i)) {}
  FmtArg(double d) : v_(d) {}
  const std::variant<std::string, long long, bool, double>& value() const { return v_; }

 private:
  std::variant<std::string, long long, bool, double> v_;
};

std::string goFormat(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string formatf(std::string_view format, const A&... args) {
  return goFormat(format, {FmtArg(args)...});
}

// A text in double quotes with backslash escapes for quotes, backslashes,
// control and other non-printable characters; printable non-ASCII letters
// stay as they are. maxChars limits the characters quoted (-1: all).
std::string quote(std::string_view s, int maxChars = -1);

}  // namespace qpb
