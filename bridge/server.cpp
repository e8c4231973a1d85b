#include "server.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "build_settings.h"
#include "identity.h"
#include "path.h"
#include "platform/fs.h"
#include "text.h"

namespace qpb {

void writeJSON(Response& w, const std::string& encoded) {
  w.set("Content-Type", "application/json; charset=utf-8");
  w.set("Cache-Control", "no-store");
  w.body = encoded + "\n";
}

void writeJSON(Response& w, const JsonReply& reply) { writeJSON(w, reply.encode()); }

std::string bridge::dir() const {
  std::shared_lock lock(mu);
  return cfg.Dir;
}

bool bridge::dirOK() const { return fs::isDir(dir()); }

Instant bridge::lastPrintAt() const {
  std::shared_lock lock(mu);
  return lastPrint;
}

namespace {

// Browsers send host names in ASCII; other bytes are escaped so that a
// hand-written origin with letters like "ă" still parses.
bool originParses(const std::string& origin) {
  std::string ascii;
  for (unsigned char c : origin) {
    if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      ascii += buf;
    }
  }
  if (!boost::urls::parse_uri_reference(ascii)) return false;
  // The URL library takes "localhost:abc", "localhost:1:2" and "[::1]junk"
  // for a host followed by a path; an origin has no path, so what follows
  // the host must be a port: 1 to 5 digits, at most 65535.
  auto scheme = origin.find("://");
  if (scheme == std::string::npos) return true;  // "null" and the like: only listed origins match
  std::string authority = origin.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return false;
    std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else if (auto colon = authority.find(':'); colon != std::string::npos) {
    hasPort = true;
    port = authority.substr(colon + 1);
  }
  if (!hasPort) return true;
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return std::stoi(port) <= 65535;
}

}  // namespace

// The host name of an origin, lower case, without port and brackets. Taken from
// the authority text itself: the URL library reads "http://127.0.0.1.evil.example"
// as the host 127.0.0.1 followed by a path, which must not pass for loopback.
std::string originHost(const std::string& origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string::npos) return "";
  std::string authority = origin.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return "";
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return lowerASCII(host);
}

bool bridge::originAllowed(const std::string& origin) const {
  bool dev;
  std::vector<std::string> origins;
  {
    std::shared_lock lock(mu);
    dev = cfg.Dev;
    origins = cfg.Origins;
  }
  if (origin == "null") return dev;
  if (!originParses(origin)) return false;
  std::string host = originHost(origin);
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return true;
  auto trimSlashes = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  std::string want = foldCase(trimSlashes(origin));
  for (const char* b : kBuiltinOrigins)
    if (foldCase(trimSlashes(b)) == want) return true;
  for (const auto& o : origins)
    if (foldCase(trimSlashes(o)) == want) return true;
  return false;
}

namespace {

void setCorsHeaders(Response& w, const std::string& origin) {
  w.set("Access-Control-Allow-Origin", origin);
  w.set("Vary", "Origin");
  w.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  w.set("Access-Control-Allow-Headers", "Content-Type");
  w.set("Access-Control-Max-Age", "600");
  w.set("Access-Control-Allow-Private-Network", "true");
}

}  // namespace

void bridge::addCorsHeaders(const Request& r, Response& w) const {
  std::string origin = r.header("Origin");
  if (!origin.empty() && originAllowed(origin)) setCorsHeaders(w, origin);
}

Handler bridge::cors(Handler h) {
  return [this, h = std::move(h)](const Request& r, Response& w) {
    std::string origin = r.header("Origin");
    if (!origin.empty()) {
      if (!originAllowed(origin)) {
        log.Printf("refused origin %s %s %s", origin, r.method, r.path);
        plainError(w, 403, "origin not allowed");
        return;
      }
      setCorsHeaders(w, origin);
    }
    if (r.method == "OPTIONS") {
      w.status = 204;
      w.body.clear();
      return;
    }
    h(r, w);
  };
}

std::string cleanRequestPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string np = p[0] == '/' ? p : "/" + p;
  std::string clean = cleanPosixPath(np);
  if (np.size() > 1 && np.back() == '/' && clean != "/") clean += '/';
  return clean;
}

namespace {

// The query as it came, with what does not belong in a URI query (a stray
// "%" among it) percent-encoded: the request is served with a bad pair, and
// the Location header must still be a URI.
std::string queryForLocation(std::string_view q) {
  constexpr auto queryChars = boost::urls::pchars + '/' + '?';
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < q.size(); i++) {
    char c = q[i];
    if (c == '%' && i + 2 < q.size() && hex(q[i + 1]) && hex(q[i + 2])) out += c;
    else if (c != '%' && queryChars(c)) out += c;
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

void redirect(const Request& r, Response& w, const std::string& path) {
  // The path arrives decoded; it goes out percent-encoded again, so that none
  // of its bytes (a line break above all) can end the Location header early.
  constexpr auto pathChars = boost::urls::pchars + '/';
  std::string location = boost::urls::encode(path, pathChars);
  if (!r.rawQuery.empty()) location += "?" + queryForLocation(r.rawQuery);
  w.status = 301;
  w.set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.set("Content-Type", "text/html; charset=utf-8");
    w.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  }
}

}  // namespace

bool hostAllowed(const std::string& host) {
  std::string h = lowerASCII(host);
  std::string name = h;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    name = h.substr(1, close - 1);
    std::string rest = h.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else if (auto colon = h.find(':'); colon != std::string::npos) {
    name = h.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

namespace {

// An endpoint that touches the disk, the settings or the network: on the
// server's event loop it is handed on to the server's pool, or to its thread
// for long work.
Handler offLoop(Handler h, bool takesLong = false) {
  return [h = std::move(h), takesLong](const Request& r, Response& w) {
    if (!r.onEventLoop) return h(r, w);
    w.next = h;
    w.nextTakesLong = takesLong;
  };
}

}  // namespace

Handler bridge::routes() {
  // Where an endpoint runs: on the event loop (it answers at once), on the
  // server's pool (the disk, the settings), or on the thread for long work: an
  // update check waits on the network for up to 20 s, and checks queue there
  // instead of holding the pool that prints and looks.
  enum Runs { atOnce, onPool, takesLong };
  auto wrap = [this](void (bridge::*m)(const Request&, Response&), Runs runs = onPool) {
    Handler h = [this, m](const Request& r, Response& w) { (this->*m)(r, w); };
    return cors(runs == atOnce ? std::move(h) : offLoop(std::move(h), runs == takesLong));
  };
  Handler health = wrap(&bridge::health), version = wrap(&bridge::versionInfo, atOnce),
          print = wrap(&bridge::print), status = wrap(&bridge::status), configH = wrap(&bridge::configHandler),
          update = wrap(&bridge::updateCheck, takesLong), root = wrap(&bridge::rootPage);
  return [=, this](const Request& r, Response& w) {
    size_t hosts = 0;
    for (const auto& h : r.headers)
      if (lowerASCII(h.first) == "host") hosts++;
    if (hosts > 1) {
      plainError(w, 400, "400 Bad Request: too many Host headers");
      addCorsHeaders(r, w);
      return;
    }
    // A page that makes its own host name resolve to 127.0.0.1 (DNS rebinding)
    // sends same-origin requests without an Origin header: its Host gives it away.
    // An absolute-form target names the host itself, and that one counts.
    bool hasHost = hosts == 1;
    std::string host = r.header("Host");
    std::string_view head = std::string_view(r.target).substr(0, r.target.find('?'));
    if (auto abs = boost::urls::parse_absolute_uri(head); abs && !head.empty() && head[0] != '/') {
      hasHost = true;
      host = std::string(abs->encoded_host_and_port());
    }
    if (hasHost && !hostAllowed(host)) {
      log.Printf("refused host %s %s %s", host, r.method, r.path);
      plainError(w, 403, "host not allowed");
      addCorsHeaders(r, w);
      return;
    }
    if (r.method != "CONNECT") {
      std::string clean = cleanRequestPath(r.path);
      if (clean != r.path) {
        redirect(r, w, clean);
        addCorsHeaders(r, w);
        return;
      }
    }
    const std::string& p = r.path;
    if (p == "/health") health(r, w);
    else if (p == "/version") version(r, w);
    else if (p == "/print") print(r, w);
    else if (p == "/config") configH(r, w);
    else if (p == "/update/check") update(r, w);
    else if (p == "/status") {
      redirect(r, w, "/status/");
      addCorsHeaders(r, w);
    }
    else if (startsWith(p, "/status/")) status(r, w);
    else root(r, w);
  };
}

void bridge::versionInfo(const Request&, Response& w) {
  writeJSON(w, JsonReply().set("name", kName).set("version", kVersion).set("os", kOS).set("arch", kArch));
}

void bridge::rootPage(const Request& r, Response& w) {
  if (r.path != "/") {
    plainError(w, 404, "404 page not found");
    return;
  }
  std::string d = dir();
  w.set("Content-Type", "text/plain; charset=utf-8");
  w.body = formatf("%s %s\nfolder: %s (%v)\n", kName, kVersion, d, fs::isDir(d));
}

}  // namespace qpb
