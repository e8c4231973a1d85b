// The real binary against what a page, a local process or an attacker on the
// same PC can send: deep bodies, huge header fields, cut emoji and stray
// bytes, broken queries and origins, doubled Host headers, and more
// connections than it has descriptors. Whatever arrives, the process answers
// and goes on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "http_crowd.h"
#include "path.h"
#include "platform/fs.h"
#include "running_bridge.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const std::string kS = "S,1,______,_,__;";
const std::string kT = "T,1,______,_,__;";
const std::string kPage = "http://localhost:5173";

RunningBridge& shared() {
  static RunningBridge b;
  return b;
}

Json parse(const HttpReply& r) {
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_discarded() ? Json("not JSON: " + r.body) : j;
}

void expectCors(const HttpReply& r, const std::string& origin) {
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(r.header("Vary"), "Origin");
  EXPECT_EQ(r.header("Access-Control-Allow-Private-Network"), "true");
}

}  // namespace

TEST(HostileInput, DeepBodiesAreRefusedAndTheProcessGoesOn) {
  RunningBridge& b = shared();
  const std::string printBody = "body must be {\"lines\":[...]}";
  const std::string configBody = "body must be {\"dir\":\"...\"} or {\"cardTerminal\":true|false}";
  // 8 KB: 4,000 levels inside a settings change that is otherwise fine.
  std::string config = "{\"x\":" + std::string(4000, '[') + std::string(4000, ']') + ",\"cardTerminal\":false}";
  auto c = b.request("POST", "/config", {}, config);
  EXPECT_EQ(parse(c), (Json{{"ok", false}, {"error", configBody}}));
  std::string deep = "{\"lines\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto p = b.request("POST", "/print", {}, deep);
  EXPECT_EQ(parse(p), (Json{{"ok", false}, {"error", printBody}}));
  // Objects and lists mixed, cut off at the limit.
  std::string objects;
  while (objects.size() < 262144) objects += "{\"a\":[";
  EXPECT_EQ(parse(b.request("POST", "/print", {}, objects)), (Json{{"ok", false}, {"error", printBody}}));
  // 64 levels are still read (the unknown key is ignored).
  std::string fine = "{\"x\":" + std::string(62, '[') + std::string(62, ']') + ",\"lines\":[\"" + kS + "a\",\"" + kT +
                     "\"]}";
  EXPECT_EQ(parse(b.request("POST", "/print", {}, fine))["ok"], true);
  b.expectAlive();
}

TEST(HostileInput, AHugeHeaderFieldGets431AndEndsOnlyItsConnection) {
  RunningBridge& b = shared();
  HttpCrowd other(b.port);
  ASSERT_EQ(other.open(1), 1u);
  auto before = other.roundTrip([&](size_t) { return keepAliveRequest(b.port, "GET", "/version"); });
  ASSERT_EQ(before.at(0).status, 200);

  std::string big(100 * 1024, 'a');
  struct Case { const char* what; Headers headers; bool cors; } cases[] = {
      {"Cookie, after an allowed Origin", {{"Origin", kPage}, {"Cookie", "c=" + big}}, true},
      {"Origin itself", {{"Origin", "http://localhost:" + big}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = b.request("GET", "/version", c.headers);
    EXPECT_EQ(r.status, 431);
    if (c.cors) expectCors(r, kPage);
    ASSERT_TRUE(b.p.running()) << b.p.stderrText();
  }
  // The other connection is still open and served.
  auto after = other.roundTrip([&](size_t) { return keepAliveRequest(b.port, "GET", "/version"); });
  EXPECT_EQ(after.at(0).status, 200);
  EXPECT_EQ(other.closedByServer(), 0u);
  b.expectAlive();
}

TEST(HostileInput, AFailureWhileAnsweringEndsOnlyItsConnection) {
  RunningBridge& b = shared();
  // The redirect to the clean path needs a Location header over the library's
  // 64 KiB field limit, which it refuses by throwing.
  auto r = b.request("GET", "//" + std::string(70 * 1024, 'a'));
  EXPECT_EQ(r.status, 0);
  b.expectAlive();
  auto log = b.p.logText();
  EXPECT_NE(log.find("http: connection closed: field value too large"), std::string::npos) << log.substr(0, 2000);
}

TEST(HostileInput, RefusalsByTheServerCarryCorsForAnAllowedOrigin) {
  RunningBridge& b = shared();
  // A body over the server's limit, announced by its length: 413.
  auto big = b.request("PUT", "/print", {{"Origin", kPage}, {"Content-Length", "9000000"}});
  EXPECT_EQ(big.status, 413);
  expectCors(big, kPage);
  // A target that does not parse: 400.
  auto bad = b.request("GET", "/%zz", {{"Origin", kPage}});
  EXPECT_EQ(bad.status, 400);
  expectCors(bad, kPage);
  // A foreign origin gets no CORS headers on them.
  auto foreign = b.request("PUT", "/print", {{"Origin", "https://evil.example"}, {"Content-Length", "9000000"}});
  EXPECT_EQ(foreign.status, 413);
  EXPECT_FALSE(foreign.hasHeader("Access-Control-Allow-Origin"));
}

TEST(HostileInput, CutEmojiAndLatin1BytesPrintAsReplacementCharacters) {
  RunningBridge& b = shared();
  const std::string R = "\xEF\xBF\xBD";
  struct Case { const char* what; std::string body; std::string line; } cases[] = {
      // JSON.stringify(["Café 😀".slice(0, 6)]) cuts the emoji in half.
      {"lone surrogate escape", "{\"lines\":[\"" + kS + "Caf\\u00e9 \\ud83d;1;1\",\"" + kT + ";1\"]}",
       kS + "Caf\xC3\xA9 " + R + ";1;1"},
      {"raw Latin-1 byte", "{\"lines\":[\"" + kS + "Caf\xE9;1;1\",\"" + kT + ";1\"]}", kS + "Caf" + R + ";1;1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse(b.request("POST", "/print", {}, c.body));
    ASSERT_EQ(r["ok"], true) << r.dump();
    auto content = fs::readFile(r["file"].get<std::string>());
    ASSERT_FALSE(content.err);
    EXPECT_EQ(content.value, c.line + "\r\n" + kT + ";1\r\n");
  }
  // The line rules then judge the line: a cut emoji does not hide a tab.
  auto tab = parse(b.request("POST", "/print", {}, "{\"lines\":[\"" + kS + "\\ud83d\\t\",\"" + kT + "\"]}"));
  EXPECT_EQ(tab, (Json{{"ok", false}, {"error", "linia 1 conține caractere de control"}}));
}

TEST(HostileInput, ABadQueryPairCostsOnlyItself) {
  RunningBridge& b = shared();
  auto printed = parse(b.request("POST", "/print", {}, "{\"lines\":[\"" + kS + "q\",\"" + kT + "\"]}"));
  ASSERT_TRUE(printed.is_object() && printed["ok"] == true) << printed.dump();
  std::string id = printed["id"];
  auto start = std::chrono::steady_clock::now();
  auto r = b.request("GET", "/status/" + id + "?x=%zz&wait=1500");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(parse(r)["pending"], true);
  EXPECT_GT(seconds, 1.2);  // the wait was honoured
}

TEST(HostileInput, MalformedOriginsAre403) {
  RunningBridge& b = shared();
  for (const char* origin : {"http://localhost:abc", "http://localhost:1:2", "http://[::1]junk", "http://127.0.0.1:99999"}) {
    auto r = b.request("GET", "/version", {{"Origin", origin}});
    EXPECT_EQ(r.status, 403) << origin;
    EXPECT_EQ(r.body, "origin not allowed\n") << origin;
  }
  EXPECT_EQ(b.request("GET", "/version", {{"Origin", "http://127.0.0.1:65535"}}).status, 200);
}

TEST(HostileInput, HostRules) {
  RunningBridge& b = shared();
  std::string host = "127.0.0.1:" + std::to_string(b.port);
  EXPECT_EQ(b.request("GET", "/version", {{"Host", host}, {"Host", host}}).status, 400);
  EXPECT_EQ(b.request("GET", "/version", {{"Host", host}, {"Host", "evil.example"}}).status, 400);
  auto abs = b.request("GET", "http://evil.example/version", {{"Host", host}});
  EXPECT_EQ(abs.status, 403);
  EXPECT_EQ(abs.body, "host not allowed\n");
  EXPECT_EQ(b.request("GET", "http://evil.example/version?x=%zz", {{"Host", host}}).status, 403);
  EXPECT_EQ(b.request("GET", "http://" + host + "/version", {{"Host", host}}).status, 200);
  b.expectAlive();
}

TEST(HostileInput, RunningOutOfDescriptorsClosesConnectionsNotTheProcess) {
  RunningBridge b;
  rlimit few{64, 64};
  ASSERT_EQ(::prlimit(b.p.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  {
    HttpCrowd crowd(b.port);
    crowd.open(300, 5s);
    // Some of them are served; the rest wait or are closed. Give accepting time to fail.
    auto replies = crowd.roundTrip([&](size_t) { return keepAliveRequest(b.port, "GET", "/version"); }, 5s);
    size_t served = 0;
    for (const auto& r : replies) served += r.status == 200;
    EXPECT_GT(served, 0u);
    EXPECT_LT(served, replies.size());  // the limit did bite
    ASSERT_TRUE(b.p.running()) << b.p.stderrText();
  }
  // With the crowd gone the service answers again.
  bool answered = false;
  for (int i = 0; i < 50 && !answered; i++) {
    answered = httpRequest(b.port, "GET", "/version").status == 200;
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(b.p.running()) << b.p.stderrText();
}
