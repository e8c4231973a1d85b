// A real self-update: the bridge fetches a manifest from a local server,
// downloads a second build of itself that reports a higher version, swaps it
// in and restarts; a build that cannot start is rolled back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <thread>

#include "identity.h"
#include "local_server.h"
#include "posix/bridge_process.h"
#include "platform/sha256.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;

namespace {

std::string slurp(const std::string& path) {
  auto r = fs::readFile(path);
  return r.err ? "<missing>" : r.value;
}

// The process whose executable is exe, found through /proc; -1 when none runs.
pid_t processOf(const std::string& exe) {
  auto list = fs::listDir("/proc");
  if (list.err) return -1;
  for (const auto& e : list.value) {
    if (e.name.find_first_not_of("0123456789") != std::string::npos) continue;
    char buf[4096];
    ssize_t n = ::readlink(("/proc/" + e.name + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == exe) return std::stoi(e.name);
  }
  return -1;
}

std::vector<std::string> argumentsOf(pid_t pid) {
  std::string raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string folderOf(pid_t pid) {
  char buf[4096];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Ends the restarted bridge when the test is over, whatever happened.
struct KillAtEnd {
  pid_t pid = -1;
  ~KillAtEnd() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

std::string manifestFor(const std::string& fileURL, const std::string& digest) {
  return std::string("{\"version\":\"") + QPB_NEXT_VERSION + "\",\"files\":{\"" + kArch + "\":{\"url\":\"" + fileURL +
         "\",\"sha256\":\"" + digest + "\"}}}";
}

// The /version reply of the bridge on port once it answers; empty when it does not within 20 s.
std::string versionOnceAnswering(int port) {
  for (int i = 0; i < 400; i++) {
    auto v = httpRequest(port, "GET", "/version", {}, "", 2s);
    if (v.status == 200) return v.body;
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// The log once it holds text, or as it is when the tries (50 ms apart) run out.
std::string logOnceItHolds(const BridgeProcess& p, const std::string& text, int tries) {
  std::string log;
  for (int i = 0; i < tries && log.find(text) == std::string::npos; i++) {
    std::this_thread::sleep_for(50ms);
    log = p.logText();
  }
  return log;
}

}  // namespace

// Each test runs a bridge in a folder of its own (t) whose settings take its updates from a local manifest.
class UpdateSwapIntegration : public ::testing::Test {
 protected:
  TempDir t, data;
  int port = freePort();
  std::unique_ptr<BridgeProcess> bridge;
  std::string old;  // the bridge's executable as it started

  // The arguments of a plain start, and those a restart after an update keeps.
  std::vector<std::string> args() const {
    return {"-port", std::to_string(port), "-no-tray", "-no-autostart", "-dir", data.path()};
  }
  // Starts binary with the settings pointing at manifestURL; throws when it does not answer.
  BridgeProcess& start(const std::string& manifestURL, const std::vector<std::string>& with,
                       const std::string& binary = QPB_BINARY) {
    t.write("quintava-pos-bridge.json", "{\"update_url\":\"" + manifestURL + "\"}");
    bridge = nullptr;  // the one before ends first
    bridge = std::make_unique<BridgeProcess>(t, with, std::vector<std::string>{}, binary);
    if (!bridge->waitReady(port)) throw std::runtime_error("bridge did not start: " + bridge->stderrText());
    old = slurp(bridge->exePath());
    return *bridge;
  }
};

TEST_F(UpdateSwapIntegration, InstallsTheNewBuildAndRestartsIt) {
  std::string next = slurp(QPB_NEXT_BINARY);
  ASSERT_GT(next.size(), 1000u);
  ASSERT_LE(next.size(), size_t(64) << 20) << "the second build is larger than the bridge downloads";
  std::map<std::string, std::string> files{{"/next", next}};
  LocalServer site(fixedFiles(files));
  LocalServer manifest(fixedFiles({{"/latest.json", manifestFor(site.url("/next"), crypto::sha256Hex(next).value)}}));

  BridgeProcess& p = start(manifest.url("/latest.json"), {"-autostart", "-port", std::to_string(port), "--autostart",
                                                          "-no-tray", "-no-autostart", "-dir", data.path()});

  // The install task may end the process before this reply is out; when it comes, it tells of the download.
  auto reply = httpRequest(port, "POST", "/update/check");
  if (reply.status != 0) {
    EXPECT_NE(reply.body.find(std::string("descărcat ") + QPB_NEXT_VERSION + ", se instalează la prima pauză"),
              std::string::npos)
        << reply.body;
  }
  // Nothing was printed: the install task swaps at once and the old process ends with status 0.
  EXPECT_EQ(p.waitExit(20s), 0) << p.logText();

  KillAtEnd restarted;
  std::string version = versionOnceAnswering(port);
  restarted.pid = processOf(p.exePath());
  ASSERT_GT(restarted.pid, 0) << p.logText();
  EXPECT_NE(version.find(std::string("\"version\":\"") + QPB_NEXT_VERSION + "\""), std::string::npos) << version;
  EXPECT_EQ(argumentsOf(restarted.pid), args());
  EXPECT_EQ(folderOf(restarted.pid), t.path());
  EXPECT_EQ(slurp(p.exePath()), next);
  EXPECT_FALSE(fs::exists(p.exePath() + ".new"));
  // The new build deletes the replaced one at its start.
  for (int i = 0; i < 200 && fs::exists(p.exePath() + ".old"); i++) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(p.exePath() + ".old"));
  std::string log = p.logText();
  EXPECT_NE(log.find(std::string(" update available: ") + QPB_NEXT_VERSION + " (running " + kVersion + ")\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string(" update installed (") + QPB_NEXT_VERSION + "), restarting\n"), std::string::npos);
  EXPECT_NE(log.find(std::string(" quintava-pos-bridge ") + QPB_NEXT_VERSION + " starting"), std::string::npos);
  EXPECT_EQ(log.find(" exit\n"), std::string::npos);  // no orderly shutdown
  EXPECT_NE(old, next);
}

TEST_F(UpdateSwapIntegration, ABuildThatCannotStartIsRolledBack) {
  std::string broken = "this is not a program\n";
  LocalServer site(fixedFiles({{"/next", broken}}));
  LocalServer manifest(fixedFiles({{"/latest.json", manifestFor(site.url("/next"), crypto::sha256Hex(broken).value)}}));

  BridgeProcess& p = start(manifest.url("/latest.json"), args());

  auto reply = httpRequest(port, "POST", "/update/check");
  EXPECT_EQ(reply.status, 200);
  std::string log = logOnceItHolds(p, "rolled back", 400);
  EXPECT_NE(log.find(" update: restart failed, rolled back: start " + p.exePath() + ": Exec format error\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(p.running());
  auto v = httpRequest(port, "GET", "/version");
  EXPECT_NE(v.body.find(std::string("\"version\":\"") + kVersion + "\""), std::string::npos) << v.body;
  EXPECT_EQ(slurp(p.exePath()), old);
  EXPECT_EQ(slurp(p.exePath() + ".new"), broken);
  EXPECT_FALSE(fs::exists(p.exePath() + ".old"));
}

// A new build that starts but never answers on the port: after 30 s the old
// process ends it, puts its own executable back, listens again and keeps
// answering as 1.1.1; it does not fetch that version again before a restart.
TEST_F(UpdateSwapIntegration, ANewBuildThatNeverAnswersIsRolledBack) {
  const std::string pidFile = t / "new-build.pid";
  const std::string script = "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 120\n";
  LocalServer site(fixedFiles({{"/next", script}}));
  LocalServer manifest(fixedFiles({{"/latest.json", manifestFor(site.url("/next"), crypto::sha256Hex(script).value)}}));
  BridgeProcess& p = start(manifest.url("/latest.json"), args());

  auto reply = httpRequest(port, "POST", "/update/check");
  EXPECT_NE(reply.body.find(std::string("descărcat ") + QPB_NEXT_VERSION), std::string::npos) << reply.body;
  for (int i = 0; i < 200 && !fs::exists(pidFile); i++) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pidFile)) << p.logText();
  pid_t newBuild = std::stoi(slurp(pidFile));
  KillAtEnd cleanup;
  cleanup.pid = newBuild;
  EXPECT_EQ(::kill(newBuild, 0), 0);

  // While the new build has the port to itself nobody answers, and a print is not written.
  const std::string receipt = R"({"id":"1000001","lines":["S,1,______,_,__;Pâine;1;1","T,1,______,_,__;1"]})";
  auto during = httpRequest(port, "POST", "/print", {{"Content-Type", "application/json"}}, receipt, 5s);
  EXPECT_TRUE(during.status == 0 || during.body.find("\"code\":\"updating\"") != std::string::npos)
      << during.status << " " << during.body;
  EXPECT_FALSE(fs::exists(data / "1000001.txt"));

  std::string log = logOnceItHolds(p, "rolled back", 900);
  EXPECT_NE(log.find(std::string(" update rolled back: ") + QPB_NEXT_VERSION + " did not answer\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(p.running());
  EXPECT_NE(::kill(newBuild, 0), 0) << "the new build still runs";  // ended and reaped
  auto v = httpRequest(port, "GET", "/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_NE(v.body.find(std::string("\"version\":\"") + kVersion + "\""), std::string::npos) << v.body;
  EXPECT_EQ(slurp(p.exePath()), old);
  EXPECT_FALSE(fs::exists(p.exePath() + ".new"));
  EXPECT_FALSE(fs::exists(p.exePath() + ".old"));
  auto after = httpRequest(port, "POST", "/print", {{"Content-Type", "application/json"}}, receipt);
  EXPECT_NE(after.body.find("\"ok\":true"), std::string::npos) << after.body;
  EXPECT_TRUE(fs::exists(data / "1000001.txt"));
  // The same version is not installed again before a restart.
  fs::removeFile(pidFile);
  auto again = httpRequest(port, "POST", "/update/check");
  EXPECT_NE(again.body.find(std::string("disponibil ") + QPB_NEXT_VERSION), std::string::npos) << again.body;
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(pidFile));
  EXPECT_FALSE(fs::exists(p.exePath() + ".new"));
}

// A bridge built with a release key (QPB_UPDATE_KEY) installs the second build
// only from the entry that tools/release/sign-manifest printed for it.
TEST_F(UpdateSwapIntegration, AKeyedBuildInstallsOnlySignedReleases) {
  std::string next = slurp(QPB_NEXT_BINARY);
  std::string entry = slurp(QPB_NEXT_ENTRY);
  ASSERT_NE(entry.find("\"sig\":\""), std::string::npos) << entry;
  LocalServer site(fixedFiles({{"/next", next}}));
  entry.replace(entry.find("@URL@"), 5, site.url("/next"));
  std::string unsignedEntry = entry.substr(0, entry.find(",\"sig\"")) + "}";
  auto manifestWith = [](const std::string& e) {
    return std::string("{\"version\":\"") + QPB_NEXT_VERSION + "\",\"files\":{\"" + kArch + "\":" + e + "}}";
  };
  LocalServer manifest(
      fixedFiles({{"/unsigned.json", manifestWith(unsignedEntry)}, {"/signed.json", manifestWith(entry)}}));

  {
    BridgeProcess& p = start(manifest.url("/unsigned.json"), args(), QPB_KEYED_BINARY);
    auto reply = httpRequest(port, "POST", "/update/check");
    EXPECT_NE(reply.body.find("descărcare eșuată: semnătură lipsă"), std::string::npos) << reply.body;
    EXPECT_FALSE(fs::exists(p.exePath() + ".new"));
    EXPECT_NE(p.logText().find(" update download failed: semnătură lipsă\n"), std::string::npos) << p.logText();
    p.kill();
    p.waitExit(5s);
  }
  BridgeProcess& p = start(manifest.url("/signed.json"), args(), QPB_KEYED_BINARY);
  httpRequest(port, "POST", "/update/check");
  EXPECT_EQ(p.waitExit(40s), 0) << p.logText();
  KillAtEnd restarted;
  std::string version = versionOnceAnswering(port);
  restarted.pid = processOf(p.exePath());
  EXPECT_NE(version.find(std::string("\"version\":\"") + QPB_NEXT_VERSION + "\""), std::string::npos) << version;
  EXPECT_EQ(p.logText().find("signature not checked"), std::string::npos);
}
