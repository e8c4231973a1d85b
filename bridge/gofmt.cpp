#include "gofmt.h"

#include <charconv>
#include <cstdio>

#include "printable.h"
#include "text.h"

namespace qpb {

namespace {

void hex(std::string& out, const char* prefix, unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

std::string formatDouble(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string plain(const FmtArg& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, long long>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else return formatDouble(v);
      },
      a.value());
}

}  // namespace

std::string quote(std::string_view s, int maxChars) {
  std::string out = "\"";
  int count = 0;
  for (size_t i = 0; i < s.size();) {
    if (maxChars >= 0 && count >= maxChars) break;
    count++;
    size_t len;
    bool ok;
    char32_t r = decodeRune(s, i, len, ok);
    if (!ok) {
      hex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintableRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) hex(out, "\\x", r, 2);
          else if (r < 0x10000) hex(out, "\\u", r, 4);
          else hex(out, "\\U", r, 8);
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string goFormat(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); i++) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    c = format[++i];
    if (c == '%') {
      out += '%';
      continue;
    }
    int precision = -1;
    if (c == '.') {
      precision = 0;
      while (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9')
        precision = precision * 10 + (format[++i] - '0');
      if (i + 1 >= format.size()) break;
      c = format[++i];
    }
    if (next == args.end()) {
      out += "%!";
      out += c;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    switch (c) {
      case 'q': out += quote(plain(a), precision); break;
      case 's': case 'v': case 'd': case 'w': out += plain(a); break;
      default: out += '%'; out += c; break;
    }
  }
  return out;
}

}  // namespace qpb
