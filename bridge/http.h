#pragma once
// The HTTP request and reply as the handlers see them, free of the server
// library, so that routing and every endpoint are plain functions to test.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qpb {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as received: path and query
  std::string path;    // decoded path
  std::string rawQuery;
  Headers headers;
  std::string body;

  // First value of a header (names without regard to letter case), or empty.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // First value of a query key, decoded; `found` tells whether the key is present.
  std::string query(std::string_view key, bool* found = nullptr) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Replaces any earlier value.
  void set(std::string_view name, std::string value);
  void del(std::string_view name);
  std::string get(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

// Plain error reply: the status, a plain-text body of the message and a line feed.
void plainError(Response& w, int status, std::string_view message);

// Parses a request target into the decoded path and the raw query.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

}  // namespace qpb
