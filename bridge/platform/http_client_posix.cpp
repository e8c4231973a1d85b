#include <curl/curl.h>

#include <mutex>

#include "platform/http_client.h"
#include "platform/sys.h"

namespace qpb::net {

namespace {

struct Transfer {
  const GetRequest* req;
  GetResponse* res;
  size_t received = 0;
  bool sinkFailed = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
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

std::string envProxy(const char* upper, const char* lower) {
  std::string v = sys::getEnv(lower);
  return v.empty() ? sys::getEnv(upper) : v;
}

}  // namespace

Result<GetResponse> httpGet(const GetRequest& req) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return Result<GetResponse>::fail("curl: cannot start a transfer");
  GetResponse res;
  Transfer t{&req, &res};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl ignores an upper-case HTTP_PROXY; read both spellings ourselves.
  std::string httpProxy = envProxy("HTTP_PROXY", "http_proxy");
  std::string httpsProxy = envProxy("HTTPS_PROXY", "https_proxy");
  std::string noProxy = envProxy("NO_PROXY", "no_proxy");
  bool https = req.url.rfind("https:", 0) == 0 || req.url.rfind("HTTPS:", 0) == 0;
  std::string proxy = https ? httpsProxy : httpProxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  std::string bypass = "localhost,127.0.0.1,::1" + (noProxy.empty() ? std::string() : "," + noProxy);
  curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());
  struct curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  for (const auto& [k, v] : req.headers)
    if (k == "User-Agent") curl_easy_setopt(c, CURLOPT_USERAGENT, v.c_str());

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  char* final = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final);
  if (final) res.finalURL = final;
  res.status = static_cast<int>(status);
  std::string err = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc == CURLE_WRITE_ERROR && res.truncated && !t.sinkFailed) return Result<GetResponse>::ok(std::move(res));
  if (rc != CURLE_OK) return Result<GetResponse>::fail("Get \"" + req.url + "\": " + err);
  return Result<GetResponse>::ok(std::move(res));
}

}  // namespace qpb::net
