#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <mutex>

#include "platform/http_client.h"
#include "platform/sys.h"

namespace qpb::net {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const GetRequest* req = nullptr;
  GetResponse* res = nullptr;
  size_t received = 0;
  bool started = false;   // onStatus has been asked
  bool declined = false;  // onStatus said no
  bool sinkFailed = false;
  Err refused;  // checkAddress refused an address
};

int currentStatus(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// The status line of each answer (redirects included) passes here first.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req->checkAddress && len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    char* url = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &url);
    if (Err e = t->req->checkAddress(url ? url : "")) {
      t->refused = e;
      return 0;
    }
  }
  return len;
}

// Only the final answer's body arrives here: libcurl skips the bodies of redirects it follows.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->started) {
    t->started = true;
    if (t->req->onStatus && !t->req->onStatus(currentStatus(t->curl))) {
      t->declined = true;
      return 0;
    }
  }
  size_t room = t->req->maxBytes - t->received;
  size_t take = len < room ? len : room;
  if (take > 0) {
    if (t->req->sink) {
      if (!t->req->sink(data, take)) {
        t->sinkFailed = true;
        return 0;
      }
    } else {
      t->res->body.append(data, take);
    }
    t->received += take;
  }
  if (take < len) {
    t->res->truncated = true;
    return 0;  // stops the transfer: the rest of the body is not read
  }
  return len;
}

// Upper-case spelling first; libcurl itself would ignore HTTP_PROXY.
std::string envProxy(const char* upper, const char* lower) {
  std::string v = sys::getEnv(upper);
  return v.empty() ? sys::getEnv(lower) : v;
}

}  // namespace

Result<GetResponse> httpGet(const GetRequest& req) {
  // libcurl would guess a scheme for an address without one; only these two are spoken.
  auto sep = req.url.find("://");
  std::string scheme = sep == std::string::npos ? "" : req.url.substr(0, sep);
  if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
    return Result<GetResponse>::fail("Get \"" + req.url + "\": unsupported protocol scheme \"" + scheme + "\"");
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return Result<GetResponse>::fail("Get \"" + req.url + "\": cannot start a transfer");
  GetResponse res;
  Transfer t;
  t.curl = c;
  t.req = &req;
  t.res = &res;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // One limit for the whole exchange: connecting, redirects, headers and body.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::string httpProxy = envProxy("HTTP_PROXY", "http_proxy");
  std::string httpsProxy = envProxy("HTTPS_PROXY", "https_proxy");
  std::string noProxy = envProxy("NO_PROXY", "no_proxy");
  bool https = strcasecmp(scheme.c_str(), "https") == 0;
  std::string proxy = https ? httpsProxy : httpProxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // set even when empty: no proxy from elsewhere
  // Loopback addresses never go through a proxy.
  std::string bypass = "localhost,127.0.0.0/8,::1" + (noProxy.empty() ? std::string() : "," + noProxy);
  curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());
  struct curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(c);
  res.status = currentStatus(c);
  char* final = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final);
  if (final) res.finalURL = final;
  std::string err = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(c);

  if (t.refused) return Result<GetResponse>::fail(*t.refused);
  if (t.declined) return Result<GetResponse>::ok(std::move(res));
  if (rc == CURLE_WRITE_ERROR && res.truncated && !t.sinkFailed) return Result<GetResponse>::ok(std::move(res));
  if (t.sinkFailed) return Result<GetResponse>::fail("Get \"" + req.url + "\": the body could not be stored");
  if (rc != CURLE_OK) return Result<GetResponse>::fail("Get \"" + req.url + "\": " + err);
  // An empty body: the status is asked for now.
  if (!t.started && req.onStatus) req.onStatus(res.status);
  return Result<GetResponse>::ok(std::move(res));
}

}  // namespace qpb::net
