// The updater against a local plain-HTTP server: manifest check and status
// texts, verified download, swap with rollback, schedule and clean-up; and the
// platform pieces under it (HTTP client, SHA-256, process start).
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "http_server.h"
#include "identity.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/sys.h"
#include "connection_stack.h"
#include "server.h"
#include "signed_fixture.h"
#include "temp_dir.h"
#include "text.h"
#include "update.h"
#include "update_signature.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qpb {
struct UpdaterTestAccess {
  static void setPending(updater& u, bool v) { u.pending_ = v; }
  static void setAvailable(updater& u, const std::string& v) { u.publish(v, u.texts().second); }
  static void waitInstallTasks(updater& u) {
    std::unique_lock lock(u.waitMu_);
    u.waitCv_.wait(lock, [&] { return u.installTasks_ == 0; });
  }
};
}  // namespace qpb

using namespace qpb;
using namespace std::chrono_literals;
using qpb::testing::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A local plain-HTTP server whose answers the test sets per path; it records
// every request. The state is shared with the server's connection threads.
class Site {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    Headers headers;
    std::chrono::milliseconds delay{0};
  };
  struct Seen {
    Request request;
    Clock::time_point at;
  };

  Site() : s_(std::make_shared<State>()) {
    auto r = HttpServer::listen("127.0.0.1", 0);
    if (r.err) throw std::runtime_error(*r.err);
    server_ = r.value;
    thread_ = std::thread([srv = server_, s = s_] {
      srv->serve([s](const Request& q, Response& w) {
        Answer a{404, "not found\n", {}, {}};
        {
          std::lock_guard lock(s->mu);
          s->seen.push_back({q, Clock::now()});
          auto it = s->answers.find(q.path);
          if (it != s->answers.end()) a = it->second;
        }
        if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
        w.status = a.status;
        w.body = a.body;
        for (const auto& [k, v] : a.headers) w.set(k, v);
      });
    });
  }
  ~Site() {
    server_->close();
    thread_.join();
  }
  void set(const std::string& path, int status, std::string body, Headers headers = {},
           std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(s_->mu);
    s_->answers[path] = {status, std::move(body), std::move(headers), delay};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  int port() const { return server_->port(); }
  std::vector<Seen> seen(const std::string& path = "") const {
    std::lock_guard lock(s_->mu);
    std::vector<Seen> out;
    for (const auto& x : s_->seen)
      if (path.empty() || x.request.path == path) out.push_back(x);
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, Answer> answers;
    std::vector<Seen> seen;
  };
  std::shared_ptr<State> s_;
  std::shared_ptr<HttpServer> server_;
  std::thread thread_;
};

std::string sha(const std::string& data) { return crypto::sha256Hex(data).value; }

std::string slurp(const std::string& path) {
  auto r = fs::readFile(path);
  return r.err ? "<missing>" : r.value;
}

// Bytes that no text editor would produce by chance.
std::string program(const std::string& tag, size_t size) {
  std::string out;
  uint32_t x = 2463534242u;
  for (char c : tag) x = x * 31 + static_cast<unsigned char>(c);
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += static_cast<char>(x & 0xff);
  }
  return out;
}

// One updater beside a fake executable, with a local manifest server and the
// restart replaced by a recorder.
struct Fixture {
  TempDir t;
  Site site;
  logger log{t / "u.log", nullptr};
  std::string exe = t.write("bridge.exe", "old build");
  std::mutex mu;
  Instant last = Instant::now();  // a print just now: not idle
  std::vector<std::pair<std::string, std::vector<std::string>>> starts;
  Err startError;
  bool answers = true;  // the started build answers on its port
  int exits = 0;
  int exitStatus = -1;
  int ended = 0;  // started builds ended by the updater
  std::vector<std::string> args = {"-no-tray"};

  updaterSettings settings() {
    updaterSettings s;
    s.arguments = [this] { return args; };
    s.start = [this](const std::string& e, const std::vector<std::string>& a) {
      std::lock_guard lock(mu);
      starts.emplace_back(e, a);
      if (startError) return Result<startedBuild>::fail(*startError);
      return Result<startedBuild>::ok({[] { return true; }, [this] { ended++; }});
    };
    s.answers = [this] { return answers; };
    s.handOverLimit = 300ms;
    s.handOverPoll = 20ms;
    s.exit = [this](int status) {
      std::lock_guard lock(mu);
      exits++;
      exitStatus = status;
    };
    return s;
  }
  std::unique_ptr<updater> make(const std::string& url, updaterSettings s) {
    return std::make_unique<updater>(url, exe, log, [this] {
      std::lock_guard lock(mu);
      return last;
    }, std::move(s));
  }
  std::unique_ptr<updater> make(const std::string& url) { return make(url, settings()); }
  void setLast(Instant i) {
    std::lock_guard lock(mu);
    last = i;
  }
  // The log's messages without their time stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    std::string text = fs::readFile(log.path()).value;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      out.push_back(line.size() > 20 ? line.substr(20) : line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
  std::string manifestFor(const std::string& version, const std::string& arch, const std::string& fileURL,
                          const std::string& digest) {
    return "{\"version\":\"" + version + "\",\"notes\":\"n\",\"files\":{\"" + arch + "\":{\"url\":\"" + fileURL +
           "\",\"sha256\":\"" + digest + "\"}}}";
  }
};

const std::string kNewer = "99.1.0";

}  // namespace

TEST(UpdateVersions, PartsAndNewer) {
  struct P { const char* v; std::array<int, 3> want; } ps[] = {
      {"1.1.1", {1, 1, 1}}, {"v1.2", {1, 2, 0}}, {"V1.2", {0, 2, 0}}, {"1.2.0-beta", {1, 2, 0}},
      {"1.2.3.4", {1, 2, 0}}, {"1.x", {1, 0, 0}}, {" 1 . 2 . 3 ", {1, 2, 3}}, {"+4.+5.-6", {4, 5, 0}},
      {"99999999999.1", {2147483647, 1, 0}}, {"", {0, 0, 0}}, {"1.2.x3", {1, 2, 0}},
      {"1..3", {1, 0, 3}}, {"1.2-rc.3.4", {1, 2, 0}}, {"-1.2", {0, 0, 0}},
  };
  for (const auto& p : ps) EXPECT_EQ(parts(p.v), p.want) << p.v;
  struct N { const char* a; const char* b; bool want; } ns[] = {
      {"v1.2", "1.1.9", true}, {"1.2.0-beta", "1.2.0", false}, {"1.10", "1.9", true}, {"1.9", "1.10", false},
      {"1.1.1", "1.1.1", false}, {"1.1.2", "1.1.1", true}, {"2", "1.99.99", true}, {"1.1.1", "1.1.2", false},
  };
  for (const auto& n : ns) EXPECT_EQ(newer(n.a, n.b), n.want) << n.a << " vs " << n.b;
}

TEST(UpdateVersions, RestartArgumentsLeaveOutAutostart) {
  EXPECT_EQ(restartArguments({"-autostart", "-port", "7799", "--autostart", "-autostart=true", "--autostart=false",
                              "-autostartx", "-dir", "-autostart"}),
            (std::vector<std::string>{"-port", "7799", "-autostart=true", "--autostart=false", "-autostartx", "-dir"}));
}

TEST(UpdateCheck, TrustedManifestAddresses) {
  const char* trusted[] = {"https://update.example/bridge/latest.json", "HTTPS://update.example/x",
                           "http://127.0.0.1:8080/x", "http://127.200.3.4/x", "http://[::1]:99/x",
                           "http://localhost/x", "HTTP://LocalHost:1/x", "ftp://example.com/x", "no address"};
  for (const char* u : trusted) EXPECT_FALSE(trustedManifestAddress(u)) << u;
  const char* refused[] = {"http://update.example/latest.json", "http://127.0.0.1.example.com/x",
                           "http://localhost.example.com/x", "http://127.0.0.1@example.com/x",
                           "http://[::ffff:127.0.0.1]/x", "http:example.com", "http://example.com\\@127.0.0.1/",
                           "http://128.0.0.1/x", "hTTp://10.0.0.1/", "http://127.0.0.1x/",
                           "http://127.0.0.1.example.com:80/x"};
  for (const char* u : refused) {
    Err e = trustedManifestAddress(u);
    ASSERT_TRUE(e) << u;
    EXPECT_EQ(*e, std::string("manifest refuzat, adresa nu este HTTPS: ") + u);
  }
}

// The outcomes of a check one after another on one updater, so that "unchanged" means something.
TEST(UpdateCheck, StatusTableRowByRow) {
  Fixture f;
  std::string build = program("next", 5000);
  auto up = f.make(f.site.url("/latest.json"));
  struct Row {
    const char* what;
    int manifestStatus;
    std::string manifest;
    int fileStatus;
    bool install;
    std::string status, available;
    bool pending;
    std::vector<std::string> log;
    bool downloads = false;
  };
  const std::string file = f.site.url("/next.exe");
  const std::string avail = "update available: " + kNewer + " (running " + kVersion + ")";
  const std::string upToDate = std::string("la zi (") + kVersion + ")";
  Row rows[] = {
      {"same version", 200, "{\"version\":\"" + std::string(kVersion) + "\"}", 200, true, upToDate, "", false, {}},
      {"newer, install flag clear", 200, f.manifestFor(kNewer, kArch, file, sha(build)), 200, false,
       "disponibil " + kNewer, kNewer, false, {avail}},
      {"manifest not fetched", 404, "", 200, true, "verificare eșuată: HTTP 404", kNewer, false,
       {"update check failed: HTTP 404"}},
      {"newer, no file for this architecture", 200, f.manifestFor(kNewer, "arm64", file, sha(build)), 200, true,
       std::string("fără fișier pentru ") + kArch, kNewer, false, {avail}},
      {"newer, download failed", 200, f.manifestFor(kNewer, kArch, file, sha(build)), 404, true,
       "descărcare eșuată: HTTP 404", kNewer, false, {avail, "update download failed: HTTP 404"}, true},
      {"newer, download verified", 200, f.manifestFor(kNewer, kArch, file, sha(build)), 200, true,
       "descărcat " + kNewer + ", se instalează la prima pauză", kNewer, true,
       {avail, "update signature not checked: no key in this build"}, true},
      {"older version", 200, "{\"version\":\"v0.9\"}", 200, true, upToDate, "", true, {}},
      {"manifest not fetched while pending", 500, "", 200, true, "verificare eșuată: HTTP 500", "", true,
       {"update check failed: HTTP 500"}},
  };
  size_t logged = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    f.site.set("/latest.json", r.manifestStatus, r.manifest);
    f.site.set("/next.exe", r.fileStatus, r.fileStatus == 200 ? build : "");
    size_t downloads = f.site.seen("/next.exe").size();
    EXPECT_EQ(up->check(r.install), r.status);
    UpdaterTestAccess::waitInstallTasks(*up);  // the bridge printed just now: nothing is installed
    EXPECT_EQ(up->texts(), std::make_pair(r.available, r.status));
    EXPECT_EQ(up->pending(), r.pending);
    auto lines = f.logLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(logged), lines.end()), r.log);
    logged = lines.size();
    EXPECT_EQ(f.site.seen("/next.exe").size() > downloads, r.downloads);
  }
  EXPECT_EQ(slurp(f.exe + ".new"), build);
  EXPECT_EQ(slurp(f.exe), "old build");
  EXPECT_TRUE(f.starts.empty());
}

TEST(UpdateCheck, RequestCarriesTimeQueryAndUserAgent) {
  Fixture f;
  std::string build = program("next", 100);
  f.site.set("/latest.json", 200, f.manifestFor(kNewer, kArch, f.site.url("/next.exe"), sha(build)));
  f.site.set("/next.exe", 200, build);
  auto up = f.make(f.site.url("/latest.json?channel=beta"));
  long long before = unixSeconds(std::chrono::system_clock::now());
  up->check(true);
  long long after = unixSeconds(std::chrono::system_clock::now());
  UpdaterTestAccess::waitInstallTasks(*up);
  auto seen = f.site.seen("/latest.json");
  ASSERT_EQ(seen.size(), 1u);
  const Request& r = seen[0].request;
  const std::string prefix = "/latest.json?channel=beta?t=";
  ASSERT_EQ(r.target.rfind(prefix, 0), 0u) << r.target;
  std::string t = r.target.substr(prefix.size());
  ASSERT_FALSE(t.empty());
  ASSERT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;
  EXPECT_GE(std::stoll(t), before);
  EXPECT_LE(std::stoll(t), after);
  EXPECT_EQ(r.header("User-Agent"), std::string("quintava-pos-bridge/") + kVersion);
  // The file is fetched without a header of the program's own.
  auto file = f.site.seen("/next.exe");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_NE(file[0].request.header("User-Agent"), std::string("quintava-pos-bridge/") + kVersion);
}

TEST(UpdateCheck, ManifestFailuresAndLimits) {
  Fixture f;
  auto up = f.make(f.site.url("/latest.json"));
  std::string big(1536 * 1024, 'x');
  struct Row {
    const char* what;
    int status;
    std::string body;
    std::string want;  // exact status, or a prefix when it ends with "…"
  };
  Row rows[] = {
      {"404", 404, "{\"version\":\"99\"}", "verificare eșuată: HTTP 404"},
      {"empty object", 200, "{}", "verificare eșuată: manifest fără versiune"},
      {"empty version", 200, "{\"version\":\"\",\"files\":{}}", "verificare eșuată: manifest fără versiune"},
      {"not an object", 200, "[1]", "verificare eșuată: json: cannot unmarshal array into manifest"},
      {"version of the wrong type", 200, "{\"VERSION\":2}",
       "verificare eșuată: json: cannot unmarshal number into field version of type string"},
      {"file entry of the wrong type", 200, "{\"version\":\"2\",\"files\":{\"x\":\"y\"}}",
       "verificare eșuată: json: cannot unmarshal string into manifest file"},
      {"not JSON", 200, "<html>", "verificare eșuată: …"},
      {"body over 1 MiB, JSON not complete within it", 200, "{\"version\":\"99.1.0\",\"notes\":\"" + big + "\"}",
       "verificare eșuată: …"},
      {"body over 1 MiB, JSON complete within it", 200,
       "{\"Version\":\"" + std::string(kVersion) + "\"} " + big, std::string("la zi (") + kVersion + ")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    f.site.set("/latest.json", r.status, r.body);
    std::string got = up->check(false);
    if (endsWith(r.want, "…")) {
      std::string prefix = r.want.substr(0, r.want.size() - std::string("…").size());
      EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
      EXPECT_GT(got.size(), prefix.size() + 3) << got;
      EXPECT_EQ(got.find("manifest fără versiune"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, r.want);
    }
  }
}

TEST(UpdateCheck, ABrokenManifestGivesShortTexts) {
  // A 1 MiB manifest cut inside a string, and one nested 100,000 deep, checked
  // on a thread with the stack of the update loop.
  Fixture f;
  auto up = f.make(f.site.url("/latest.json"));
  for (const std::string& body : {"{\"version\":\"99.1.0\",\"notes\":\"" + std::string(1 << 20, 'x'),
                                  "{\"version\":\"99.1.0\",\"files\":" + std::string(100000, '[')}) {
    f.site.set("/latest.json", 200, body);
    std::string got;
    qpb::testing::onConnectionStack([&] { got = up->check(false); });
    EXPECT_EQ(got.rfind("verificare eșuată: ", 0), 0u) << got;
    EXPECT_LE(got.size(), 300u);
  }
  for (const auto& line : f.logLines()) EXPECT_LE(line.size(), 300u);
  EXPECT_FALSE(fs::exists(f.log.path() + ".1"));
}

TEST(UpdateCheck, AddressesAndRedirects) {
  Fixture f;
  f.site.set("/latest.json", 200, "{\"version\":\"0.1\"}");
  f.site.set("/moved", 302, "", {{"Location", "/latest.json"}});
  f.site.set("/to-localhost", 301, "",
             {{"Location", "http://localhost:" + std::to_string(f.site.port()) + "/latest.json"}});
  f.site.set("/downgrade", 302, "", {{"Location", "http://update.example/latest.json"}});
  const std::string refused = "verificare eșuată: manifest refuzat, adresa nu este HTTPS: ";
  const std::string upToDate = std::string("la zi (") + kVersion + ")";
  struct Row { std::string url, want; } rows[] = {
      {f.site.url("/moved"), upToDate},
      {f.site.url("/to-localhost"), upToDate},
      {f.site.url("/downgrade"), refused + "http://update.example/latest.json"},
      {"http://update.example/latest.json", refused + "http://update.example/latest.json"},
  };
  for (const auto& r : rows) EXPECT_EQ(f.make(r.url)->check(false), r.want) << r.url;
  // An address that does not parse or has no supported scheme fails with the client's error.
  for (std::string bad : {"ftp://127.0.0.1/latest.json", "127.0.0.1/latest.json", "::bad"}) {
    std::string got = f.make(bad)->check(false);
    EXPECT_EQ(got.rfind("verificare eșuată: Get \"" + bad + "?t=", 0), 0u) << got;
  }
}

TEST(UpdateCheck, TextsNeverWaitForARunningCheck) {
  Fixture f;
  f.site.set("/latest.json", 200, "{\"version\":\"0.1\"}", {}, 1500ms);
  auto up = f.make(f.site.url("/latest.json"));
  auto running = std::async(std::launch::async, [&] { return up->check(false); });
  std::this_thread::sleep_for(200ms);  // the check now waits for the slow server, holding its lock
  auto read = std::async(std::launch::async, [&] { return up->texts(); });
  ASSERT_EQ(read.wait_for(1000ms), std::future_status::ready);
  EXPECT_EQ(read.get(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(running.get(), std::string("la zi (") + kVersion + ")");
}

TEST(UpdateDownload, DigestCapAndTheNewFile) {
  std::string build = program("next", 3000);
  struct Row {
    const char* what;
    int status;
    std::string digest;
    size_t cap;
    bool earlierNew;
    std::string want;  // empty: success
  };
  Row rows[] = {
      {"digest in lower case", 200, sha(build), 1 << 20, false, ""},
      {"digest in upper case", 200, upperASCII(sha(build)), 1 << 20, true, ""},
      {"file exactly at the cap", 200, sha(build), build.size(), false, ""},
      {"wrong digest", 200, sha("other"), 1 << 20, true, "sha256 diferit (" + sha(build).substr(0, 12) + ")"},
      {"empty digest", 200, "", 1 << 20, false, "sha256 diferit (" + sha(build).substr(0, 12) + ")"},
      {"digest with a blank", 200, sha(build) + " ", 1 << 20, false,
       "sha256 diferit (" + sha(build).substr(0, 12) + ")"},
      {"file over the cap", 200, sha(build), 1024, false, "sha256 diferit (" + sha(build.substr(0, 1024)).substr(0, 12) + ")"},
      {"404 leaves an earlier file", 404, sha(build), 1 << 20, true, "HTTP 404"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    f.site.set("/next.exe", r.status, r.status == 200 ? build : "gone");
    if (r.earlierNew) f.t.write("bridge.exe.new", "earlier");
    auto s = f.settings();
    s.downloadMaxBytes = r.cap;
    auto up = f.make(f.site.url("/latest.json"), s);
    Err e = up->download(f.site.url("/next.exe"), r.digest);
    if (r.want.empty()) {
      EXPECT_FALSE(e) << *e;
      EXPECT_EQ(slurp(f.exe + ".new"), build);
#ifndef _WIN32
      EXPECT_EQ(::access((f.exe + ".new").c_str(), X_OK), 0);
#endif
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(*e, r.want);
      EXPECT_EQ(slurp(f.exe + ".new"), r.status == 200 ? "<missing>" : "earlier");
    }
  }
}

TEST(UpdateDownload, ServerNotAnsweringLeavesAnEarlierFile) {
  Fixture f;
  f.t.write("bridge.exe.new", "earlier");
  std::string url;
  {
    Site gone;
    url = gone.url("/next.exe");
  }
  auto up = f.make(f.site.url("/latest.json"));
  Err e = up->download(url, sha("x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("Get \"" + url + "\": ", 0), 0u) << *e;
  EXPECT_EQ(slurp(f.exe + ".new"), "earlier");
}

TEST(UpdateSwap, IdleRuleOnTheMonotonicClock) {
  auto now = Instant::now();
  struct Row {
    const char* what;
    Instant last;
    bool swapped;
  } rows[] = {
      {"printed 2 minutes ago", {now.wall, now.mono - 120s}, false},
      {"wall clock says long ago, monotonic says 2 minutes", {now.wall - 10h, now.mono - 120s}, false},
      {"wall clock set back, monotonic says 181 s", {now.wall + 1h, now.mono - 181s}, true},
      {"nothing printed since start", Instant{}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    f.setLast(r.last);
    f.args = {"-autostart", "-port", "7799", "--autostart", "-no-tray"};
    f.t.write("bridge.exe.new", "new build");
    f.t.write("bridge.exe.old", "older build");
    auto up = f.make(f.site.url("/latest.json"));
    UpdaterTestAccess::setAvailable(*up, kNewer);
    UpdaterTestAccess::setPending(*up, true);
    up->applyIfIdle();
    if (r.swapped) {
      EXPECT_FALSE(up->pending());
      EXPECT_EQ(slurp(f.exe), "new build");
      EXPECT_EQ(slurp(f.exe + ".old"), "old build");
      EXPECT_EQ(slurp(f.exe + ".new"), "<missing>");
      ASSERT_EQ(f.starts.size(), 1u);
      EXPECT_EQ(f.starts[0].first, f.exe);
      EXPECT_EQ(f.starts[0].second, (std::vector<std::string>{"-port", "7799", "-no-tray"}));
      EXPECT_EQ(f.exits, 1);
      EXPECT_EQ(f.logLines(), std::vector<std::string>{"update installed (" + kNewer + "), restarting"});
    } else {
      EXPECT_TRUE(up->pending());
      EXPECT_EQ(slurp(f.exe), "old build");
      EXPECT_EQ(slurp(f.exe + ".new"), "new build");
      EXPECT_EQ(slurp(f.exe + ".old"), "older build");
      EXPECT_TRUE(f.starts.empty());
      EXPECT_EQ(f.exits, 0);
    }
  }
}

TEST(UpdateSwap, FailuresRollBack) {
  {
    SCOPED_TRACE("the new build cannot start");
    Fixture f;
    f.setLast(Instant{});
    f.startError = "start " + f.exe + ": exec format error";
    f.t.write("bridge.exe.new", "new build");
    auto up = f.make(f.site.url("/latest.json"));
    UpdaterTestAccess::setPending(*up, true);
    up->applyIfIdle();
    EXPECT_FALSE(up->pending());
    EXPECT_EQ(slurp(f.exe), "old build");
    EXPECT_EQ(slurp(f.exe + ".new"), "new build");
    EXPECT_EQ(slurp(f.exe + ".old"), "<missing>");
    EXPECT_EQ(f.exits, 0);
    auto lines = f.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "update: restart failed, rolled back: " + *f.startError);
  }
  {
    SCOPED_TRACE("the running build cannot be moved");
    Fixture f;
    f.setLast(Instant{});
    f.t.write("bridge.exe.new", "new build");
    fs::removeFile(f.exe);
    auto up = f.make(f.site.url("/latest.json"));
    UpdaterTestAccess::setPending(*up, true);
    up->applyIfIdle();
    EXPECT_TRUE(up->pending());  // the next tick tries again
    EXPECT_EQ(slurp(f.exe + ".new"), "new build");
    auto lines = f.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("update: cannot move running exe: ", 0), 0u) << lines[0];
    EXPECT_TRUE(f.starts.empty());
  }
  {
    SCOPED_TRACE("the new file is gone");
    Fixture f;
    f.setLast(Instant{});
    auto up = f.make(f.site.url("/latest.json"));
    UpdaterTestAccess::setPending(*up, true);
    f.t.mkdir("bridge.exe.new");  // a folder is not a file
    up->applyIfIdle();
    EXPECT_FALSE(up->pending());
    EXPECT_EQ(slurp(f.exe), "old build");
    EXPECT_FALSE(fs::exists(f.exe + ".old"));
    EXPECT_TRUE(f.logLines().empty());
  }
}

// A verified download of a bridge that printed nothing is installed by the task the check starts.
TEST(UpdateSwap, CheckInstallsRightAwayWhenIdle) {
  Fixture f;
  f.setLast(Instant{});
  std::string build = program("next", 2000);
  f.site.set("/latest.json", 200, f.manifestFor(kNewer, kArch, f.site.url("/next.exe"), sha(build)));
  f.site.set("/next.exe", 200, build);
  auto up = f.make(f.site.url("/latest.json"));
  up->check(true);
  UpdaterTestAccess::waitInstallTasks(*up);
  EXPECT_EQ(slurp(f.exe), build);
  EXPECT_EQ(f.exits, 1);
  ASSERT_EQ(f.starts.size(), 1u);
}

namespace {

std::string withURL(std::string entry, const std::string& url) {
  entry.replace(entry.find("@URL@"), 5, url);
  return entry;
}

}  // namespace

// Entries printed by tools/release/sign-manifest at build time, checked by the
// updater after the digest: a build with a key installs only what the key signed.
TEST(UpdateSignature, CheckedAfterTheDigest) {
  const std::string body = signed_fixture::kBody;
  const std::string version = signed_fixture::kVersion;
  const std::string key(signed_fixture::kKey, sizeof signed_fixture::kKey - 1);
  auto dropSig = [](std::string e) { return e.substr(0, e.find(",\"sig\"")) + "}"; };
  auto badSig = [](std::string e) {
    auto p = e.find("\"sig\":\"") + 7;
    e[p] = e[p] == 'A' ? 'B' : 'A';
    return e;
  };
  struct Row {
    const char* what;
    std::string entry;
    std::string key;
    std::string status;  // empty: downloaded
    std::string log;
  } rows[] = {
      {"signed entry", signed_fixture::kEntry, key, "", ""},
      {"no key in this build", dropSig(signed_fixture::kEntry), "", "",
       "update signature not checked: no key in this build"},
      {"no sig", dropSig(signed_fixture::kEntry), key, "descărcare eșuată: semnătură lipsă",
       "update download failed: semnătură lipsă"},
      {"a changed sig", badSig(signed_fixture::kEntry), key, "descărcare eșuată: semnătură invalidă",
       "update download failed: semnătură invalidă"},
      {"signed for another version", signed_fixture::kEntryOtherVersion, key,
       "descărcare eșuată: semnătură invalidă", "update download failed: semnătură invalidă"},
      {"signed for another architecture", signed_fixture::kEntryOtherArch, key,
       "descărcare eșuată: semnătură invalidă", "update download failed: semnătură invalidă"},
      {"signed with another key", signed_fixture::kEntryOtherKey, key, "descărcare eșuată: semnătură invalidă",
       "update download failed: semnătură invalidă"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;  // printed just now: the download waits, nothing is swapped
    f.site.set("/next.exe", 200, body);
    f.site.set("/latest.json", 200,
               "{\"version\":\"" + version + "\",\"files\":{\"" + kArch + "\":" +
                   withURL(r.entry, f.site.url("/next.exe")) + "}}");
    auto s = f.settings();
    s.updateKey = r.key;
    auto up = f.make(f.site.url("/latest.json"), s);
    std::string status = up->check(true);
    UpdaterTestAccess::waitInstallTasks(*up);
    auto lines = f.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "update available: " + version + " (running " + kVersion + ")");
    if (r.status.empty()) {
      EXPECT_EQ(status, "descărcat " + version + ", se instalează la prima pauză");
      EXPECT_EQ(slurp(f.exe + ".new"), body);
      EXPECT_TRUE(up->pending());
    } else {
      EXPECT_EQ(status, r.status);
      EXPECT_FALSE(fs::exists(f.exe + ".new"));
      EXPECT_FALSE(up->pending());
    }
    std::vector<std::string> want{lines[0]};
    if (!r.log.empty()) want.push_back(r.log);
    EXPECT_EQ(lines, want);
  }
}

namespace {

// The service around a swap: what the updater asked of it, in order.
struct HostRecorder {
  std::mutex mu;
  std::vector<std::string> calls;
  printGate gate;
  void note(const std::string& c) {
    std::lock_guard lock(mu);
    calls.push_back(c);
  }
  swapHost host() {
    return {7788, [this] { note("stop listening"); }, [this] { note("listen again"); return Err(); },
            [this](std::chrono::milliseconds) { note("wait idle"); return true; }, &gate};
  }
};

}  // namespace

TEST(UpdateSwap, HandOverWaitsForTheNewBuildToAnswer) {
  struct Row {
    const char* what;
    bool answers;
    bool running;  // the started build keeps running
  } rows[] = {
      {"the new build answers", true, true},
      {"the new build runs and never answers", false, true},
      {"the new build ends at once", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    f.setLast(Instant{});
    f.answers = r.answers;
    f.t.write("bridge.exe.new", "new build");
    HostRecorder rec;
    auto s = f.settings();
    s.handOverLimit = 2s;
    bool running = r.running;
    int asked = 0;
    s.answers = [&] {
      asked++;
      // A print in the middle of the swap is refused at once.
      EXPECT_FALSE(rec.gate.enter());
      return r.answers;
    };
    s.start = [&](const std::string& e, const std::vector<std::string>& a) {
      rec.note("start");
      return Result<startedBuild>::ok({[&] { return running; }, [&] { rec.note("end new build"); }});
    };
    auto up = f.make(f.site.url("/latest.json"), s);
    up->attach(rec.host());
    UpdaterTestAccess::setAvailable(*up, kNewer);
    UpdaterTestAccess::setPending(*up, true);
    auto begin = Clock::now();
    up->applyIfIdle();
    EXPECT_FALSE(up->pending());
    EXPECT_GE(asked, 1);
    if (r.answers) {
      EXPECT_EQ(rec.calls, (std::vector<std::string>{"stop listening", "wait idle", "start", "wait idle"}));
      EXPECT_EQ(f.exits, 1);
      EXPECT_EQ(f.exitStatus, 0);
      EXPECT_EQ(slurp(f.exe), "new build");
      EXPECT_EQ(slurp(f.exe + ".old"), "old build");
      EXPECT_FALSE(rec.gate.enter());  // handed over: later prints are refused
      continue;
    }
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"stop listening", "wait idle", "start", "end new build", "listen again"}));
    if (r.running) {
      EXPECT_GE(Clock::now() - begin, 1900ms);  // the whole time limit
    } else {
      EXPECT_LT(Clock::now() - begin, 1500ms);  // an ended build is not waited for
    }
    EXPECT_EQ(f.exits, 0);
    EXPECT_EQ(slurp(f.exe), "old build");
    EXPECT_FALSE(fs::exists(f.exe + ".new"));  // not kept for a second attempt
    EXPECT_FALSE(fs::exists(f.exe + ".old"));
    EXPECT_EQ(f.logLines(), (std::vector<std::string>{"update installed (" + kNewer + "), restarting",
                                                      "update rolled back: " + kNewer + " did not answer"}));
    ASSERT_TRUE(rec.gate.enter());  // the old build prints again
    rec.gate.leave();
  }
}

// A version that did not answer is not downloaded again before a restart; a newer one is.
TEST(UpdateSwap, ARolledBackVersionWaitsForARestart) {
  Fixture f;
  f.setLast(Instant{});
  f.answers = false;
  std::string build = program("next", 2000);
  f.site.set("/latest.json", 200, f.manifestFor(kNewer, kArch, f.site.url("/next.exe"), sha(build)));
  f.site.set("/next.exe", 200, build);
  HostRecorder rec;
  auto up = f.make(f.site.url("/latest.json"));
  up->attach(rec.host());
  up->check(true);
  UpdaterTestAccess::waitInstallTasks(*up);
  ASSERT_EQ(f.ended, 1);
  ASSERT_EQ(f.site.seen("/next.exe").size(), 1u);
  EXPECT_EQ(up->check(true), "disponibil " + kNewer);
  EXPECT_EQ(f.site.seen("/next.exe").size(), 1u);
  EXPECT_FALSE(up->pending());
  EXPECT_EQ(slurp(f.exe), "old build");
  f.site.set("/latest.json", 200, f.manifestFor("99.2.0", kArch, f.site.url("/next.exe"), sha(build)));
  f.answers = true;
  EXPECT_EQ(up->check(true), "descărcat 99.2.0, se instalează la prima pauză");
  UpdaterTestAccess::waitInstallTasks(*up);
  EXPECT_EQ(f.site.seen("/next.exe").size(), 2u);
  EXPECT_EQ(f.exits, 1);
}

// POST /print against the swap: refused while it runs and after a hand-over,
// written again after a rollback; a print in progress holds the swap back.
TEST(UpdateSwap, PrintsAgainstTheSwap) {
  Fixture f;
  f.setLast(Instant{});
  TempDir data;
  config cfg;
  cfg.Dir = data.path();
  bridge b(cfg, f.t / "s.json", f.log, Instant::now());
  auto print = [&](const std::string& id) {
    Request r;
    r.method = "POST";
    r.body = "{\"id\":\"" + id + "\",\"lines\":[\"S,1,______,_,__;Pâine;1;1\",\"T,1,______,_,__;1\"]}";
    Response w;
    b.print(r, w);
    return w.body;
  };
  const std::string refused =
      "{\"code\":\"updating\",\"error\":\"programul se actualizează, bonul nu a fost scris; trimite-l din "
      "nou\",\"ok\":false}\n";
  std::string during;
  bool answers = false;
  auto s = f.settings();
  s.answers = [&] {
    if (during.empty()) during = print("1000001");
    return answers;
  };
  s.idleAfterPrint = 0ms;
  swapHost host;
  host.prints = &b.prints;
  auto up = std::make_unique<updater>(f.site.url("/latest.json"), f.exe, f.log, [&] { return b.lastPrintAt(); }, s);
  up->attach(host);

  // A rollback: the print during the swap is refused and nothing is written; afterwards prints go on.
  f.t.write("bridge.exe.new", "new build");
  UpdaterTestAccess::setPending(*up, true);
  up->applyIfIdle();
  EXPECT_EQ(during, refused);
  EXPECT_FALSE(fs::exists(data / "1000001.txt"));
  EXPECT_NE(print("1000002").find("\"ok\":true"), std::string::npos);

  {
    SCOPED_TRACE("a print being written when the idle rule was first read");
    {
      std::unique_lock lock(b.mu);
      b.lastPrint = Instant{};
    }
    auto busy = f.settings();
    busy.idleAfterPrint = 180s;
    auto up2 = std::make_unique<updater>(f.site.url("/latest.json"), f.exe, f.log, [&] { return b.lastPrintAt(); },
                                         busy);
    up2->attach(host);
    f.t.write("bridge.exe.new", "new build");
    UpdaterTestAccess::setPending(*up2, true);
    ASSERT_TRUE(b.prints.enter());
    std::thread swap([&] { up2->applyIfIdle(); });
    std::this_thread::sleep_for(200ms);  // the swap has found the bridge idle and waits for the lock
    {
      std::unique_lock lock(b.mu);
      b.lastPrint = Instant::now();
    }
    b.prints.leave();
    swap.join();
    EXPECT_TRUE(up2->pending());
    EXPECT_EQ(slurp(f.exe), "old build");
    EXPECT_EQ(slurp(f.exe + ".new"), "new build");
    EXPECT_EQ(f.starts.size(), 1u);  // only the first swap's
  }

  // A hand-over: a print afterwards is refused (the old process is about to end).
  answers = true;
  during.clear();
  UpdaterTestAccess::setPending(*up, true);
  up->applyIfIdle();
  EXPECT_EQ(during, refused);
  EXPECT_EQ(f.exits, 1);
  EXPECT_EQ(print("1000003"), refused);
  EXPECT_FALSE(fs::exists(data / "1000003.txt"));
}

TEST(UpdateLoop, ScheduleAndWaitingInstallation) {
  Fixture f;
  f.setLast(Instant{});
  f.site.set("/latest.json", 200, "{\"version\":\"0.1\"}");
  auto s = f.settings();
  s.firstCheck = 300ms;
  s.tick = 50ms;
  s.ticksPerCheck = 4;
  auto up = f.make(f.site.url("/latest.json"), s);
  auto begin = Clock::now();
  std::thread loop([&] { up->loop(); });
  for (int i = 0; i < 400 && f.site.seen("/latest.json").size() < 2; i++) std::this_thread::sleep_for(25ms);
  auto seen = f.site.seen("/latest.json");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_GE(seen[0].at - begin, 300ms);
  EXPECT_GE(seen[1].at - seen[0].at, 200ms);  // four ticks between checks
  // A waiting installation whose file went missing is dropped at the next tick.
  UpdaterTestAccess::setPending(*up, true);
  for (int i = 0; i < 400 && up->pending(); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(up->pending());
  up->stop();
  loop.join();
  // Without a manifest address the loop ends at once.
  auto idle = f.settings();
  idle.firstCheck = 1h;
  f.make("", idle)->loop();
}

TEST(UpdateCleanup, RetriesWhileTheOldFileCannotBeDeleted) {
  TempDir t;
  std::string exe = t.write("bridge.exe", "x");
  cleanupOld(exe, 1ms);  // nothing to delete
  t.write("bridge.exe.old", "old");
  cleanupOld(exe, 1ms);
  EXPECT_FALSE(fs::exists(exe + ".old"));
  // A folder stands in for a file that is still locked: it cannot be deleted as a file.
  t.mkdir("bridge.exe.old");
  auto begin = Clock::now();
  cleanupOld(exe, 20ms);
  EXPECT_GE(Clock::now() - begin, 180ms);  // ten attempts, nine pauses
  EXPECT_TRUE(fs::isDir(exe + ".old"));
  // Freed while it retries: the next attempt deletes it.
  std::thread retry([&] { cleanupOld(exe, 100ms); });
  std::this_thread::sleep_for(150ms);
  fs::removeDir(exe + ".old");
  t.write("bridge.exe.old", "old");
  retry.join();
  EXPECT_FALSE(fs::exists(exe + ".old"));
}

TEST(PlatformSha256, KnownDigestsAndPieces) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  crypto::Sha256 h;
  std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; i++) h.update(chunk.data(), chunk.size());
  EXPECT_EQ(h.hexDigest().value, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_TRUE(h.hexDigest().err);  // ended
}

TEST(PlatformHttpClient, CapRedirectsAndTimeLimit) {
  Site site;
  site.set("/big", 200, std::string(3000, 'b'));
  site.set("/r1", 302, "moved", {{"Location", "/r2?x=1"}});
  site.set("/r2", 307, "", {{"Location", site.url("/final")}});
  site.set("/final", 200, "done");
  site.set("/loop", 302, "", {{"Location", "/loop"}});
  site.set("/slow", 200, "late", {}, 3000ms);

  net::GetRequest req;
  req.url = site.url("/big");
  req.maxBytes = 1000;
  auto big = net::httpGet(req);
  ASSERT_FALSE(big.err) << *big.err;
  EXPECT_EQ(big.value.body, std::string(1000, 'b'));
  EXPECT_TRUE(big.value.truncated);

  std::vector<std::string> asked;
  req = {};
  req.url = site.url("/r1");
  req.checkAddress = [&](const std::string& u) {
    asked.push_back(u);
    return Err();
  };
  auto redirected = net::httpGet(req);
  ASSERT_FALSE(redirected.err) << *redirected.err;
  EXPECT_EQ(redirected.value.status, 200);
  EXPECT_EQ(redirected.value.body, "done");
  EXPECT_EQ(redirected.value.finalURL, site.url("/final"));
  EXPECT_EQ(asked, (std::vector<std::string>{site.url("/r1"), site.url("/r2?x=1"), site.url("/final")}));

  req = {};
  req.url = site.url("/loop");
  auto looped = net::httpGet(req);
  ASSERT_TRUE(looped.err);
  EXPECT_NE(looped.err->find("stopped after 10 redirects"), std::string::npos) << *looped.err;

  req = {};
  req.url = site.url("/slow");
  req.timeout = 700ms;
  auto begin = Clock::now();
  auto slow = net::httpGet(req);
  EXPECT_TRUE(slow.err);
  EXPECT_LT(Clock::now() - begin, 2500ms);
}

// Ten redirects are followed and the eleventh is refused, on both clients.
TEST(PlatformHttpClient, TenRedirectsAtMost) {
  Site site;
  for (int i = 0; i < 11; i++) site.set("/c" + std::to_string(i), 302, "", {{"Location", "/c" + std::to_string(i + 1)}});
  site.set("/c10", 200, "ten");
  site.set("/c11", 200, "eleven");
  net::GetRequest req;
  req.url = site.url("/c0");
  auto ten = net::httpGet(req);
  ASSERT_FALSE(ten.err) << *ten.err;
  EXPECT_EQ(ten.value.body, "ten");

  site.set("/c10", 302, "", {{"Location", "/c11"}});
  auto eleven = net::httpGet(req);
  ASSERT_TRUE(eleven.err);
  EXPECT_NE(eleven.err->find("stopped after 10 redirects"), std::string::npos) << *eleven.err;
  EXPECT_EQ(site.seen("/c10").size(), 2u);
  EXPECT_TRUE(site.seen("/c11").empty()) << "an eleventh redirect was followed";
}

TEST(PlatformHttpClient, StatusFirstThenTheBody) {
  Site site;
  site.set("/file", 200, "content");
  site.set("/missing", 404, "no such file");
  site.set("/empty", 200, "");
  for (std::string path : {"/file", "/missing", "/empty"}) {
    SCOPED_TRACE(path);
    std::vector<int> statuses;
    std::string got;
    net::GetRequest req;
    req.url = site.url(path);
    req.onStatus = [&](int status) {
      statuses.push_back(status);
      return status == 200;
    };
    req.sink = [&](const char* d, size_t n) {
      EXPECT_EQ(statuses.size(), 1u);
      got.append(d, n);
      return true;
    };
    auto r = net::httpGet(req);
    ASSERT_FALSE(r.err) << *r.err;
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], r.value.status);
    EXPECT_EQ(got, path == "/file" ? "content" : "");
  }
}

TEST(PlatformHttpClient, ProxiesFromTheEnvironment) {
  Site proxy;
  proxy.set("/via-proxy", 200, "proxied");
  Site direct;
  direct.set("/here", 200, "direct");
  std::string saved[3] = {sys::getEnv("HTTP_PROXY"), sys::getEnv("NO_PROXY"), sys::getEnv("http_proxy")};
  sys::setEnv("http_proxy", "");
  sys::setEnv("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  sys::setEnv("NO_PROXY", "other.example");

  net::GetRequest req;
  req.url = "http://update.example/via-proxy";
  req.timeout = 5s;
  auto viaProxy = net::httpGet(req);
  // Loopback addresses never go through the proxy.
  req.url = direct.url("/here");
  auto loopback = net::httpGet(req);
  sys::setEnv("NO_PROXY", ".update.example");
  req.url = "http://www.update.example/via-proxy";
  req.timeout = 3s;
  auto bypassed = net::httpGet(req);

  sys::setEnv("HTTP_PROXY", saved[0]);
  sys::setEnv("NO_PROXY", saved[1]);
  sys::setEnv("http_proxy", saved[2]);
  ASSERT_FALSE(viaProxy.err) << *viaProxy.err;
  EXPECT_EQ(viaProxy.value.body, "proxied");
  auto seen = proxy.seen("/via-proxy");
  ASSERT_EQ(seen.size(), 1u);
  // The proxy is asked for the whole address (WinHTTP adds the port).
  EXPECT_EQ(seen[0].request.target.rfind("http://update.example", 0), 0u) << seen[0].request.target;
  ASSERT_FALSE(loopback.err) << *loopback.err;
  EXPECT_EQ(loopback.value.body, "direct");
  EXPECT_TRUE(bypassed.err);
  EXPECT_EQ(proxy.seen("/via-proxy").size(), 1u);
}

// A shop's proxy that wants a user name and password: the credentials written
// into HTTP_PROXY (percent-encoded) go to the proxy as Basic, also through WinHTTP.
TEST(PlatformHttpClient, ProxyCredentialsFromTheEnvironment) {
  auto listening = HttpServer::listen("127.0.0.1", 0);
  ASSERT_FALSE(listening.err) << *listening.err;
  auto proxy = listening.value;
  std::thread serving([&] {
    proxy->serve([&](const Request& q, Response& w) {
      std::string auth;
      for (const auto& [k, v] : q.headers)
        if (equalFold(k, "Proxy-Authorization")) auth = v;
      if (auth != "Basic c2hvcDpwQHNzOncvcmQ=") {  // base64 of "shop:p@ss:w/rd"
        w.status = 407;
        w.set("Proxy-Authenticate", "Basic realm=\"shop proxy\"");
        w.body = "credentials needed\n";
        return;
      }
      w.body = "proxied " + q.target;
    });
  });
  std::string saved[3] = {sys::getEnv("HTTP_PROXY"), sys::getEnv("NO_PROXY"), sys::getEnv("http_proxy")};
  sys::setEnv("http_proxy", "");
  sys::setEnv("NO_PROXY", "");
  std::string at = "127.0.0.1:" + std::to_string(proxy->port());
  struct Row {
    const char* what;
    std::string proxy;
    int status;
  } rows[] = {
      {"credentials percent-encoded", "http://shop:p%40ss%3Aw%2Frd@" + at, 200},
      {"credentials without a scheme", "shop:p%40ss%3Aw%2Frd@" + at + "/", 200},
      {"no credentials", "http://" + at, 407},
      {"a wrong password", "http://shop:guess@" + at, 407},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    sys::setEnv("HTTP_PROXY", r.proxy);
    net::GetRequest req;
    req.url = "http://update.example/bridge/latest.json";
    req.timeout = 5s;
    auto got = net::httpGet(req);
    ASSERT_FALSE(got.err) << *got.err;
    EXPECT_EQ(got.value.status, r.status);
    if (r.status == 200) {
      EXPECT_EQ(got.value.body.rfind("proxied http://update.example", 0), 0u) << got.value.body;
    }
  }
  sys::setEnv("HTTP_PROXY", saved[0]);
  sys::setEnv("NO_PROXY", saved[1]);
  sys::setEnv("http_proxy", saved[2]);
  proxy->close();
  serving.join();
}

// The child side of the process test: runs only when the parent asks for it.
TEST(PlatformProcessChild, ReportsItself) {
  std::string out = sys::getEnv("QPB_CHILD_REPORT");
  if (out.empty()) GTEST_SKIP() << "started by PlatformProcess only";
  std::string report = fs::currentDir() + "\n";
  for (const auto& a : proc::ownArguments()) report += "[" + a + "]\n";
  fs::writeFile(out + ".tmp", report);
  fs::renameReplace(out + ".tmp", out);
}

// The child side of the test below: waits until it is ended.
TEST(PlatformProcessChild, WaitsToBeEnded) {
  if (sys::getEnv("QPB_CHILD_WAIT").empty()) GTEST_SKIP() << "started by PlatformProcess only";
  std::this_thread::sleep_for(60s);
}

TEST(PlatformProcess, AStartedChildCanBeEnded) {
  sys::setEnv("QPB_CHILD_WAIT", "1");
  auto child = proc::startChild(sys::executablePath(), {"--gtest_filter=PlatformProcessChild.WaitsToBeEnded"});
  sys::setEnv("QPB_CHILD_WAIT", "");
  ASSERT_FALSE(child.err) << *child.err;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(child.value->running());
  auto begin = Clock::now();
  child.value->end();
  EXPECT_LT(Clock::now() - begin, 10s);
  EXPECT_FALSE(child.value->running());
  child.value->end();  // once more: nothing left to end
}

TEST(PlatformProcess, StartsWithArgumentsFolderAndEnvironment) {
  TempDir t;
  std::string report = t / "report.txt";
  std::vector<std::string> args = {"--gtest_filter=PlatformProcessChild.*", "two words", "quote\"d", "back\\slash\\",
                                   "", "tail\\\\\"", "șț ő"};
  sys::setEnv("QPB_CHILD_REPORT", report);
  Err e = proc::startDetached(sys::executablePath(), args);
  sys::setEnv("QPB_CHILD_REPORT", "");
  ASSERT_FALSE(e) << *e;
  for (int i = 0; i < 600 && !fs::exists(report); i++) std::this_thread::sleep_for(50ms);
  std::string want = fs::currentDir() + "\n";
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(slurp(report), want);

  std::string bad = t.write("bad.exe", "not a program");
  fs::makeExecutable(bad);
  Err failed = proc::startDetached(bad, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->rfind("start " + bad + ": ", 0), 0u) << *failed;
}
