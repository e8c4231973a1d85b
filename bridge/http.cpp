#include "http.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "text.h"

namespace qpb {

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return v;
  return "";
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return true;
  return false;
}

namespace {

// One key or value of a query: "+" is a blank, "%XX" a byte. By hand because
// the URL library refuses the whole query for one bad escape, and a pair that
// does not decode must cost only itself.
bool unescapeQueryPart(std::string_view s, std::string& out) {
  out.clear();
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

}  // namespace

std::string Request::query(std::string_view key, bool* found) const {
  if (found) *found = false;
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
    auto eq = pair.find('=');
    std::string k, v;
    if (!unescapeQueryPart(pair.substr(0, eq), k)) continue;
    if (k != key) continue;
    if (eq != std::string_view::npos && !unescapeQueryPart(pair.substr(eq + 1), v)) continue;
    if (found) *found = true;
    return v;
  }
  return "";
}

void Response::set(std::string_view name, std::string value) {
  del(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::del(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return lowerASCII(h.first) == lowerASCII(name); });
}

std::string Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return v;
  return "";
}

void plainError(Response& w, int status, std::string_view message) {
  w.del("Content-Length");
  w.set("Content-Type", "text/plain; charset=utf-8");
  w.set("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body = std::string(message) + "\n";
}

bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  // The query is kept as it came: a bad escape in it costs only its own pair
  // (Request::query), not the whole request.
  auto q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::string_view head = target.substr(0, q);
  auto parsed = boost::urls::parse_origin_form(head);
  if (!parsed) {
    // Absolute-form targets ("http://host/path") are accepted too.
    auto abs = boost::urls::parse_absolute_uri(head);
    if (!abs) return false;
    path = std::string(abs->path());
    if (path.empty()) path = "/";
  } else {
    path = std::string(parsed->path());
  }
  rawQuery = std::string(query);
  return true;
}

}  // namespace qpb
