#pragma once
// The HTTP request and reply as the handlers see them, free of the server
// library, so that routing and every endpoint are plain functions to test.
#include <chrono>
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
  // Set by the server when it calls the handler on its event loop, where
  // nothing may block: the handler answers at once or hands the rest of its
  // work on through Response::next. Direct callers leave it false and get
  // the whole reply from the one call.
  bool onEventLoop = false;

  // First value of a header (names without regard to letter case), or empty.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // First value of a query key, decoded; `found` tells whether the key is present.
  std::string query(std::string_view key, bool* found = nullptr) const;
};

struct Response;
using Handler = std::function<void(const Request&, Response&)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // A reply that is not finished yet: after `nextAfter` the server calls
  // `next` on its thread pool, with the same request and this reply, which
  // it may set again (a waiting status request looks again every 250 ms).
  Handler next;
  std::chrono::milliseconds nextAfter{0};
  // `next` may take long (a network exchange): it runs on a thread of its
  // own, one such call at a time, and never holds the pool that prints and looks.
  bool nextTakesLong = false;

  // Replaces any earlier value.
  void set(std::string_view name, std::string value);
  void del(std::string_view name);
  std::string get(std::string_view name) const;
};

// Plain error reply: the status, a plain-text body of the message and a line feed.
void plainError(Response& w, int status, std::string_view message);

// Parses a request target into the decoded path and the raw query.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

}  // namespace qpb
