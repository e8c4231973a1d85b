#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <memory>

#include "platform/http_client.h"
#include "platform/shared_library_posix.h"
#include "platform/sys.h"

namespace qpb::net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's functions, looked up at the first request: libcurl brings some thirty
// libraries (TLS, Kerberos, LDAP, SSH) that start-up should not have to load.
struct LibCurl {
  Err err;
  decltype(&::curl_global_init) curl_global_init = nullptr;
  decltype(&::curl_easy_init) curl_easy_init = nullptr;
  decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
  decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
  decltype(&::curl_slist_append) curl_slist_append = nullptr;
  decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
};

const LibCurl& libcurl() {
  static const LibCurl lib = [] {
    LibCurl l;
    sys::SharedLibrary so("libcurl.so.4");
    so.resolve(l.curl_global_init, "curl_global_init");
    so.resolve(l.curl_easy_init, "curl_easy_init");
    so.resolve(l.curl_easy_cleanup, "curl_easy_cleanup");
    so.resolve(l.curl_easy_setopt, "curl_easy_setopt");
    so.resolve(l.curl_easy_perform, "curl_easy_perform");
    so.resolve(l.curl_easy_getinfo, "curl_easy_getinfo");
    so.resolve(l.curl_easy_strerror, "curl_easy_strerror");
    so.resolve(l.curl_slist_append, "curl_slist_append");
    so.resolve(l.curl_slist_free_all, "curl_slist_free_all");
    l.err = so.error();
    if (!l.err) l.curl_global_init(CURL_GLOBAL_DEFAULT);
    return l;
  }();
  return lib;
}

struct Transfer {
  CURL* curl = nullptr;
  const GetRequest* req = nullptr;
  GetResponse* res = nullptr;
  size_t received = 0;
  bool redirect = false;  // the answer is a redirect: its body is not wanted
  bool started = false;   // onStatus has been asked
  bool declined = false;  // onStatus said no
  bool sinkFailed = false;
};

int currentStatus(CURL* c) {
  long status = 0;
  libcurl().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target of the current answer, resolved against its address; empty for none.
std::string redirectTarget(CURL* c) {
  char* loc = nullptr;
  libcurl().curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
  return isRedirect(currentStatus(c)) && loc ? std::string(loc) : std::string();
}

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->started) {
    if (!redirectTarget(t->curl).empty()) {
      t->redirect = true;
      return 0;  // ends this answer: the redirect is followed by the caller
    }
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

// libcurl would guess a scheme for an address without one; only these two are spoken.
std::string schemeOf(const std::string& url) {
  auto sep = url.find("://");
  return sep == std::string::npos ? "" : url.substr(0, sep);
}

bool supported(const std::string& scheme) {
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

Result<GetResponse> failure(const std::string& url, const std::string& message) {
  return Result<GetResponse>::fail("Get \"" + url + "\": " + message);
}

}  // namespace

Result<GetResponse> httpGet(const GetRequest& req) {
  const auto deadline = Clock::now() + req.timeout;
  const LibCurl& lib = libcurl();
  if (lib.err) return failure(req.url, *lib.err);
  std::unique_ptr<CURL, void (*)(CURL*)> handle(lib.curl_easy_init(), lib.curl_easy_cleanup);
  CURL* c = handle.get();
  if (!c) return failure(req.url, "cannot start a transfer");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib.curl_slist_free_all);
  for (const auto& [k, v] : req.headers) {
    curl_slist* next = lib.curl_slist_append(headers.get(), (k + ": " + v).c_str());
    if (!next) return failure(req.url, "out of memory");
    headers.release();
    headers.reset(next);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  lib.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed here, so that each address can be checked before
  // it is asked and gets the proxy of its own scheme.
  lib.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (headers) lib.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  const std::string httpProxy = envProxy("HTTP_PROXY", "http_proxy");
  const std::string httpsProxy = envProxy("HTTPS_PROXY", "https_proxy");
  const std::string noProxy = envProxy("NO_PROXY", "no_proxy");
  // Loopback addresses never go through a proxy.
  const std::string bypass = "localhost,127.0.0.0/8,::1" + (noProxy.empty() ? std::string() : "," + noProxy);
  lib.curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());

  std::string url = req.url;
  for (int redirects = 0;; redirects++) {
    const std::string scheme = schemeOf(url);
    if (!supported(scheme)) return failure(url, "unsupported protocol scheme \"" + scheme + "\"");
    if (req.checkAddress) {
      if (Err e = req.checkAddress(url)) return Result<GetResponse>::fail(*e);
    }
    // One limit for the whole exchange: connecting, every redirect, headers and body.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return failure(url, "timeout");
    lib.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    lib.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    bool https = strcasecmp(scheme.c_str(), "https") == 0;
    // Set even when empty: no proxy from anywhere else.
    lib.curl_easy_setopt(c, CURLOPT_PROXY, (https ? httpsProxy : httpProxy).c_str());

    GetResponse res;
    Transfer t;
    t.curl = c;
    t.req = &req;
    t.res = &res;
    lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    lib.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    errbuf[0] = '\0';
    CURLcode rc = lib.curl_easy_perform(c);
    res.status = currentStatus(c);
    res.finalURL = url;
    std::string next = redirectTarget(c);
    if (t.redirect || (rc == CURLE_OK && !next.empty())) {
      if (redirects == 10) return failure(url, "stopped after 10 redirects");
      url = next;
      continue;
    }
    if (t.declined) return Result<GetResponse>::ok(std::move(res));
    if (t.sinkFailed) return failure(url, "the body could not be stored");
    if (rc == CURLE_WRITE_ERROR && res.truncated) return Result<GetResponse>::ok(std::move(res));
    if (rc != CURLE_OK) return failure(url, errbuf[0] ? errbuf : lib.curl_easy_strerror(rc));
    // An empty body: the status is told now.
    if (!t.started && req.onStatus) req.onStatus(res.status);
    return Result<GetResponse>::ok(std::move(res));
  }
}

}  // namespace qpb::net
