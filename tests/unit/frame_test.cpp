#include <gtest/gtest.h>

#include "server.h"
#include "identity_for_test.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::TempDir;

namespace {
struct Frame {
  TempDir t;
  config cfg;
  logger log{t / "l.log", nullptr};
  bridge b{cfg, t / "s.json", log, Instant::now()};
  Response call(const std::string& method, const std::string& target, Headers h = {}) {
    Request r;
    r.method = method;
    r.target = target;
    splitTarget(target, r.path, r.rawQuery);
    r.headers = std::move(h);
    Response w;
    b.routes()(r, w);
    return w;
  }
};
}  // namespace

TEST(OriginPolicy, Table) {
  Frame f;
  f.cfg.Origins = {"https://Shop.Example/", "http://pos.example:8080"};
  struct Case { const char* origin; bool allowed; } cases[] = {
      {"http://localhost:3000", true}, {"https://127.0.0.1", true}, {"http://[::1]:8080", true},
      {"http://LOCALHOST", true}, {"http://localhost.example", false}, {"https://shop.example", true},
      {"https://SHOP.EXAMPLE//", true}, {"http://shop.example", false}, {"http://pos.example:8080", true},
      {"http://pos.example", false}, {"null", false}, {"https://pos.quintava.ro", true},
      {"https://casa.quintava.ro/", true}, {"http://[bad", false}, {"https://evil.example", false},
      {"http://127.0.0.1.evil.example", false}, {"http://localhost.evil.example:80", false},
      {"http://127.0.0.1@evil.example", false}, {"http://evil.example@127.0.0.1:1", true},
      {"localhost:3000", false},
      // What follows a host can only be a port of 1 to 5 digits, at most 65535.
      {"http://localhost:abc", false}, {"http://localhost:1:2", false}, {"http://[::1]junk", false},
      {"http://127.0.0.1:99999", false}, {"http://localhost:", false}, {"http://[::1]:65536", false},
      {"http://localhost:123456", false}, {"http://127.0.0.1:65535", true}, {"http://[::1]:1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(f.b.originAllowed(c.origin), c.allowed) << c.origin;
  f.cfg.Dev = true;
  EXPECT_TRUE(f.b.originAllowed("null"));
}

TEST(OriginPolicy, FoldsNonAsciiLetters) {
  Frame f;
  f.cfg.Origins = {"https://casă.example"};
  EXPECT_TRUE(f.b.originAllowed("https://CASĂ.example"));
}

TEST(Routing, CorsHeadersPreflightAndRefusal) {
  Frame f;
  auto w = f.call("GET", "/version", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.get("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(w.get("Vary"), "Origin");
  EXPECT_EQ(w.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(w.get("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(w.get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(w.get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(w.body, "{\"arch\":\"" + std::string(kArchForTest()) + "\",\"name\":\"quintava-pos-bridge\",\"os\":\"" +
                        kOSForTest() + "\",\"version\":\"" + kVersionForTest() + "\"}\n");

  auto pre = f.call("OPTIONS", "/nowhere", {{"Origin", "http://127.0.0.1:9"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.get("Access-Control-Max-Age"), "600");
  auto bare = f.call("OPTIONS", "/print");
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.get("Access-Control-Allow-Origin"), "");

  auto refused = f.call("OPTIONS", "/print", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "origin not allowed\n");
  EXPECT_EQ(refused.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(refused.get("Access-Control-Allow-Origin"), "");
  EXPECT_NE(fs::readFile(f.t / "l.log").value.find("refused origin https://evil.example OPTIONS /print"),
            std::string::npos);
}

TEST(Routing, RootPageNotFoundAndRedirects) {
  Frame f;
  f.cfg.Dir = f.t.path();
  auto root = f.call("GET", "/");
  EXPECT_EQ(root.body, std::string("quintava-pos-bridge ") + kVersionForTest() + "\nfolder: " + f.t.path() + " (true)\n");
  EXPECT_EQ(root.get("Content-Type"), "text/plain; charset=utf-8");
  auto nf = f.call("GET", "/nope");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");

  struct Case { const char* target; const char* location; } cases[] = {
      {"/status", "/status/"}, {"/status?wait=5", "/status/?wait=5"}, {"//version", "/version"},
      {"/a/../health", "/health"}, {"/status/./1234567", "/status/1234567"}, {"/x/../status/", "/status/"},
      // The decoded path is encoded again: no line break reaches the header, no quote the page.
      {"/a//%0d%0aSet-Cookie:%20x=%221%22", "/a/%0D%0ASet-Cookie:%20x=%221%22"},
      // A query with a bad escape is served; its stray "%" is escaped in the Location.
      {"/status?x=%zz&wait=5&y=%4", "/status/?x=%25zz&wait=5&y=%254"}, {"//version?a=%41", "/version?a=%41"},
  };
  for (const auto& c : cases) {
    auto w = f.call("GET", c.target, {{"Origin", "https://evil.example"}});
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.get("Location"), c.location) << c.target;
    EXPECT_EQ(w.get("Access-Control-Allow-Origin"), "");
  }
}

TEST(Routing, HostHeaderMustNameLoopback) {
  struct Case { const char* host; bool allowed; } cases[] = {
      {"127.0.0.1:7788", true}, {"localhost", true}, {"LOCALHOST:80", true}, {"[::1]:7788", true}, {"[::1]", true},
      {"evil.example", false}, {"evil.example:7788", false}, {"127.0.0.2:7788", false}, {"localhost.evil", false},
      {"[::2]:1", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host), c.allowed) << c.host;
  Frame f;
  auto w = f.call("GET", "/version", {{"Host", "rebound.example:7788"}});
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, "host not allowed\n");
  EXPECT_NE(fs::readFile(f.t / "l.log").value.find("refused host rebound.example:7788 GET /version"), std::string::npos);
  EXPECT_EQ(f.call("GET", "/version").status, 200);  // no Host header: served
  EXPECT_EQ(f.call("GET", "/version", {{"Host", "127.0.0.1:7788"}}).status, 200);
}

TEST(Routing, OneBadQueryPairCostsOnlyItself) {
  struct Case { const char* query; const char* key; const char* value; bool found; } cases[] = {
      {"x=%zz&wait=2000", "wait", "2000", true}, {"wait=%zz&wait=3", "wait", "3", true},
      {"wait=%2", "wait", "", false},            {"%zz=1&answer=1", "answer", "1", true},
      {"since=a+b%20c", "since", "a b c", true}, {"answer", "answer", "", true},
      {"x=%zz", "x", "", false},                 {"", "wait", "", false},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_TRUE(splitTarget("/status/1234567?" + std::string(c.query), r.path, r.rawQuery)) << c.query;
    EXPECT_EQ(r.path, "/status/1234567");
    EXPECT_EQ(r.rawQuery, c.query);
    bool found;
    EXPECT_EQ(r.query(c.key, &found), c.value) << c.query;
    EXPECT_EQ(found, c.found) << c.query;
  }
}

TEST(Routing, HostRulesOfHttp11) {
  Frame f;
  auto two = f.call("GET", "/version", {{"Host", "127.0.0.1:7788"}, {"Host", "127.0.0.1:7788"}});
  EXPECT_EQ(two.status, 400);
  auto twoCors = f.call("GET", "/version", {{"Host", "127.0.0.1"}, {"host", "evil.example"}, {"Origin", "http://localhost:3000"}});
  EXPECT_EQ(twoCors.status, 400);
  EXPECT_EQ(twoCors.get("Access-Control-Allow-Origin"), "http://localhost:3000");
  // An absolute-form target names the host that counts.
  EXPECT_EQ(f.call("GET", "http://evil.example/version", {{"Host", "127.0.0.1:7788"}}).status, 403);
  EXPECT_EQ(f.call("GET", "http://evil.example/version").status, 403);
  EXPECT_EQ(f.call("GET", "http://evil.example/version?x=%zz", {{"Host", "127.0.0.1:7788"}}).status, 403);
  EXPECT_EQ(f.call("GET", "http://127.0.0.1:7788/version", {{"Host", "evil.example"}}).status, 200);
}

TEST(Routing, RedirectsToAnAllowedOriginCarryCors) {
  Frame f;
  for (const char* target : {"/status", "//version"}) {
    auto w = f.call("GET", target, {{"Origin", "http://localhost:3000"}});
    EXPECT_EQ(w.status, 301) << target;
    EXPECT_EQ(w.get("Access-Control-Allow-Origin"), "http://localhost:3000") << target;
    EXPECT_EQ(w.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << target;
  }
}
