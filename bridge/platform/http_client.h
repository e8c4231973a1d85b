#pragma once
// The HTTP client of the platform layer (libcurl on Linux, WinHTTP on
// Windows): a total time limit for the whole exchange, redirects followed,
// HTTPS certificates verified against the system's roots, proxies from
// HTTP_PROXY / HTTPS_PROXY / NO_PROXY (never for loopback addresses), and a
// byte cap on the body enforced while streaming.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "errors.h"
#include "http.h"

namespace qpb::net {

struct GetRequest {
  std::string url;
  Headers headers;
  std::chrono::milliseconds timeout{20000};
  size_t maxBytes = 1 << 20;  // the body is read up to this many bytes, the rest is not read
  // When set, called once with the final status before any body byte is
  // handed on; false ends the exchange there (no error: the response carries
  // the status and no body).
  std::function<bool(int status)> onStatus;
  // When set, body bytes go here instead of into GetResponse::body; false aborts.
  std::function<bool(const char*, size_t)> sink;
  // When set, asked about every address before it is requested (the first
  // and each redirect target); an error ends the exchange with that text.
  std::function<Err(const std::string& url)> checkAddress;
};

struct GetResponse {
  int status = 0;  // of the last answer, after redirects
  std::string body;
  bool truncated = false;  // the cap stopped reading
  std::string finalURL;    // after redirects
};

Result<GetResponse> httpGet(const GetRequest& req);

}  // namespace qpb::net
