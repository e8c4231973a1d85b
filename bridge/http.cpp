#include "http.h"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/params_view.hpp>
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

std::string Request::query(std::string_view key, bool* found) const {
  if (found) *found = false;
  auto parsed = boost::urls::parse_query(rawQuery);
  if (!parsed) return "";
  boost::urls::params_view params = *parsed;
  for (auto param : params) {
    if (param.key == key) {
      if (found) *found = true;
      return std::string(param.value);
    }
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
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) {
    // Absolute-form targets ("http://host/path") are accepted too.
    auto abs = boost::urls::parse_absolute_uri(target);
    if (!abs) return false;
    path = std::string(abs->path());
    rawQuery = std::string(abs->encoded_query());
    if (path.empty()) path = "/";
    return true;
  }
  path = std::string(parsed->path());
  rawQuery = std::string(parsed->encoded_query());
  return true;
}

}  // namespace qpb
