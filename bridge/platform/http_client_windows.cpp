#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <boost/url.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/http_client.h"
#include "platform/sys.h"
#include "platform/win_text.h"
#include "text.h"

namespace qpb::net {

namespace {

using Clock = std::chrono::steady_clock;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// WinHTTP's own codes (12000 and up) keep their texts in winhttp.dll.
std::string winhttpErrorText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) text = win::utf8(std::wstring_view(buf, n));
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    if (code == ERROR_WINHTTP_TIMEOUT && text.empty()) text = "timeout";
    if (!text.empty()) return text;
    return "WinHTTP error " + std::to_string(code);
  }
  return win::errorText(code);
}

Result<GetResponse> failure(const std::string& url, const std::string& message) {
  return Result<GetResponse>::fail("Get \"" + url + "\": " + message);
}

Result<GetResponse> lastFailure(const std::string& url) { return failure(url, winhttpErrorText(GetLastError())); }

std::string envAny(const char* upper, const char* lower) {
  std::string v = sys::getEnv(upper);
  return v.empty() ? sys::getEnv(lower) : v;
}

bool isLoopbackHost(const std::string& host) {
  std::string h = lowerASCII(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  boost::system::result<boost::urls::ipv4_address> v4 = boost::urls::parse_ipv4_address(h);
  return v4 && (v4->to_uint() >> 24) == 127;
}

// NO_PROXY: comma-separated host names (a name also covers its subdomains,
// with or without a leading "." or "*."), IP addresses, or "*" for all.
bool bypassed(const std::string& host, const std::string& noProxy) {
  std::string h = lowerASCII(host);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string e = lowerASCII(trimSpace(noProxy.substr(start, end - start)));
    start = end + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.rfind("*.", 0) == 0) e.erase(0, 2);
    else if (e[0] == '.') e.erase(0, 1);
    // A port in the entry ("host:8080") is not compared; IPv6 entries keep their colons.
    if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) e.erase(colon);
    if (h == e || (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 &&
                   h[h.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

struct Proxy {
  std::wstring server;  // empty: no proxy
  std::wstring user, password;
};

// "http://user:pass@proxy.example:3128/" -> "proxy.example:3128", the form
// WinHTTP takes, and the credentials it drops, percent-decoded.
Proxy proxyServer(std::string value) {
  Proxy out;
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto u = boost::urls::parse_uri(value);
  if (u && u->has_userinfo()) {
    out.user = win::wide(u->user());
    out.password = win::wide(u->password());
  }
  value.erase(0, value.find("://") + 3);
  if (auto p = value.find('/'); p != std::string::npos) value.erase(p);
  if (auto p = value.rfind('@'); p != std::string::npos) value.erase(0, p + 1);
  out.server = win::wide(value);
  return out;
}

// WinHTTP reads no proxy variables by itself: the proxy for one address, none when empty.
Proxy proxyFor(bool https, const std::string& host) {
  if (isLoopbackHost(host)) return {};
  if (bypassed(host, envAny("NO_PROXY", "no_proxy"))) return {};
  std::string p = https ? envAny("HTTPS_PROXY", "https_proxy") : envAny("HTTP_PROXY", "http_proxy");
  return p.empty() ? Proxy{} : proxyServer(p);
}

std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  auto b = boost::urls::parse_uri(base);
  auto r = boost::urls::parse_uri_reference(location);
  if (!b || !r) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *r, out)) return std::nullopt;
  return std::string(out.buffer());
}

// Each blocking call gets what is left of the total limit, so the whole
// exchange ends within it (WinHTTP itself only limits single operations).
bool limitTo(HINTERNET request, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    return false;
  }
  int ms = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
  // The wait for the response headers has a limit of its own (90 s unless set).
  DWORD headers = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers);
  return WinHttpSetTimeouts(request, ms, ms, ms, ms);
}

std::wstring headerText(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return L"";
  std::wstring out(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return L"";
  out.resize(size / sizeof(wchar_t));
  return out;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<GetResponse> httpGet(const GetRequest& req) {
  const auto deadline = Clock::now() + req.timeout;
  std::string url = req.url;
  for (int redirects = 0;; redirects++) {
    if (redirects > 10) return failure(url, "stopped after 10 redirects");
    if (req.checkAddress) {
      if (Err e = req.checkAddress(url)) return Result<GetResponse>::fail(*e);
    }
    std::wstring wurl = win::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts)) return lastFailure(url);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return failure(url, "unsupported protocol scheme");
    bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";
    // The fragment stays with us.
    if (auto hash = object.find(L'#'); hash != std::wstring::npos) object.erase(hash);

    // A session per address, opened with that address's proxy (Wine ignores a
    // proxy set on a request), and no agent of its own: only the caller's headers go out.
    Proxy proxy = proxyFor(https, win::utf8(host));
    Handle session(proxy.server.empty()
                       ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0)
                       : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.server.c_str(), L"", 0));
    if (!session.h) return lastFailure(url);
    // Older Windows offers only TLS 1.0 unless asked; newer ones also take 1.3.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1;
      WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return lastFailure(url);
    Handle request(WinHttpOpenRequest(connection.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return lastFailure(url);
    // Redirects are followed here, so that each address can be checked and given its own proxy.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    for (const auto& [k, v] : req.headers) {
      std::wstring line = win::wide(k + ": " + v);
      if (!WinHttpAddRequestHeaders(request.h, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return lastFailure(url);
    }
    // WinHTTP takes no credentials from the proxy's address: they are given
    // here, and once more after a 407, as the manual describes.
    bool proxyAuth = !proxy.user.empty();
    auto setProxyCredentials = [&] {
      return WinHttpSetCredentials(request.h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                   proxy.user.c_str(), proxy.password.c_str(), nullptr);
    };
    if (proxyAuth && !setProxyCredentials()) return lastFailure(url);
    DWORD code = 0;
    for (int attempt = 0;; attempt++) {
      if (!limitTo(request.h, deadline) ||
          !WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
          !limitTo(request.h, deadline) || !WinHttpReceiveResponse(request.h, nullptr))
        return lastFailure(url);
      DWORD size = sizeof code;
      if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return lastFailure(url);
      if (code != 407 || !proxyAuth || attempt > 0) break;
      if (!setProxyCredentials()) return lastFailure(url);
    }
    GetResponse res;
    res.status = static_cast<int>(code);
    res.finalURL = url;
    if (isRedirect(res.status)) {
      std::wstring location = headerText(request.h, WINHTTP_QUERY_LOCATION);
      if (!location.empty()) {
        auto next = resolveLocation(url, win::utf8(location));
        if (!next) return failure(url, "bad redirect address " + win::utf8(location));
        url = *next;
        continue;
      }
    }
    if (req.onStatus && !req.onStatus(res.status)) return Result<GetResponse>::ok(std::move(res));

    std::vector<char> buf(64 * 1024);
    size_t received = 0;
    for (;;) {
      DWORD avail = 0;
      if (!limitTo(request.h, deadline) || !WinHttpQueryDataAvailable(request.h, &avail)) return lastFailure(url);
      if (avail == 0) break;
      if (received == req.maxBytes) {
        res.truncated = true;  // the rest of the body is not read
        break;
      }
      size_t want = std::min<size_t>({avail, buf.size(), req.maxBytes - received});
      DWORD got = 0;
      if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(want), &got)) return lastFailure(url);
      if (got == 0) break;
      if (req.sink) {
        if (!req.sink(buf.data(), got)) return failure(url, "the body could not be stored");
      } else {
        res.body.append(buf.data(), got);
      }
      received += got;
    }
    return Result<GetResponse>::ok(std::move(res));
  }
}

}  // namespace qpb::net
