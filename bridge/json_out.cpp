#include "json_out.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace qpb {

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool ok;
    char32_t r = decodeRune(s, i, len, ok);
    if (!ok) {
      out += "\\ufffd";
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      switch (r) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        }
      }
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string jsonNumber(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // e-07 -> e-7, as the shortest form has it.
    auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

template <class J>
void encode(const J& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<long long>()); break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<unsigned long long>());
      break;
    case nlohmann::json::value_t::number_float: out += jsonNumber(v.template get<double>()); break;
    case nlohmann::json::value_t::string: out += jsonString(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        encode(e, out);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += jsonString(it.key());
        out += ':';
        encode(it.value(), out);
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

}  // namespace

std::string encodeJSON(const nlohmann::json& v) {
  std::string out;
  encode(v, out);
  return out;
}

std::string encodeJSON(const nlohmann::ordered_json& v) {
  std::string out;
  encode(v, out);
  return out;
}

}  // namespace qpb
