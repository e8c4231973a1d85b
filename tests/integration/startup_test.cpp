// Start-up, command line, single-instance rule and the HTTP frame, against the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <thread>

#include "bridge_process.h"
#include "config.h"
#include "identity.h"
#include "local_server.h"
#include "platform/fs.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;

TEST(Startup, VersionHelpAndBadOptions) {
  TempDir t;
  {
    BridgeProcess p(t, {"-version"});
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.stdoutText(), std::string("quintava-pos-bridge ") + kVersion + "\n");
    EXPECT_EQ(p.logText(), "");  // nothing opened or written
  }
  {
    BridgeProcess p(t, {"--help"});
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_NE(p.stderrText().find("no tray icon (console only)"), std::string::npos);
  }
  {
    BridgeProcess p(t, {"-port", "x"});
    EXPECT_EQ(p.waitExit(), 2);
    EXPECT_NE(p.stderrText().find("invalid value \"x\" for flag -port"), std::string::npos);
  }
}

TEST(Startup, ServesTheFrameAndLogsItsStart) {
  TempDir t;
  std::string data = t.mkdir("data");
  t.write("quintava-pos-bridge.json", "{\"dir\":\"" + t.path() + "/gone\",\"port\":1}");
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();

  auto v = httpRequest(port, "GET", "/version", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(v.header("Cache-Control"), "no-store");
  EXPECT_EQ(v.header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_NE(v.body.find("\"name\":\"quintava-pos-bridge\""), std::string::npos);

  auto root = httpRequest(port, "GET", "/");
  EXPECT_EQ(root.body, std::string("quintava-pos-bridge ") + kVersion + "\nfolder: " + data + " (true)\n");
  EXPECT_EQ(httpRequest(port, "GET", "/nothing").status, 404);
  auto pre = httpRequest(port, "OPTIONS", "/print", {{"Origin", "http://127.0.0.1:8080"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.header("Access-Control-Allow-Private-Network"), "true");
  auto refused = httpRequest(port, "GET", "/version", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "origin not allowed\n");
  auto moved = httpRequest(port, "GET", "/status?wait=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "/status/?wait=1");

  std::string log = p.logText();
  EXPECT_NE(log.find(std::string(" quintava-pos-bridge ") + kVersion + " starting (linux/amd64) exe=" + p.exePath()),
            std::string::npos);
  EXPECT_NE(log.find("folder=" + data + " port=" + std::to_string(port) + " config=" + t.path() +
                     "/quintava-pos-bridge.json"),
            std::string::npos);
  EXPECT_NE(log.find("listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(log.find("refused origin https://evil.example GET /version"), std::string::npos);
  // The echo (no-tray) carries the start banner.
  EXPECT_NE(p.stderrText().find("  listening on http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
}

TEST(Startup, UnreadableSettingsAndVanishedFolderAreLogged) {
  TempDir t;
  t.write("quintava-pos-bridge.json", "{not json");
  int port = freePort();
  {
    BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
    ASSERT_TRUE(p.waitReady(port));
    EXPECT_NE(p.logText().find("config " + t.path() + "/quintava-pos-bridge.json unreadable, using defaults: "),
              std::string::npos);
  }
  TempDir u;
  u.write("quintava-pos-bridge.json", "{\"dir\":\"/no/such/folder\"}");
  BridgeProcess p(u, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
  ASSERT_TRUE(p.waitReady(port));
  EXPECT_NE(p.logText().find("configured folder /no/such/folder no longer exists, re-detecting"), std::string::npos);
}

// A settings file saved by an older Notepad (with a byte-order mark) cannot be
// read; detection then saves, but the shop's file is kept aside first.
TEST(Startup, UnreadableSettingsAreKeptBeforeTheFirstSave) {
  TempDir t;
  t.mkdir("cash-register-data");
  const std::string path = t / "quintava-pos-bridge.json";
  const std::string notepad =
      "\xEF\xBB\xBF{\r\n  \"dir\": \"C:\\\\casa\",\r\n  \"origins\": [\"https://shop.example\"],\r\n"
      "  \"card_terminal\": true\r\n}\r\n";
  t.write("quintava-pos-bridge.json", notepad);
  t.write("quintava-pos-bridge.json.bad", "an older one");
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  EXPECT_EQ(fs::readFile(path + ".bad").value, notepad);
  auto saved = loadConfig(path);
  EXPECT_FALSE(saved.err);
  EXPECT_EQ(saved.value.Dir, t / "cash-register-data");
  std::string log = p.logText();
  auto unreadable = log.find(" config " + path + " unreadable, using defaults: ");
  auto kept = log.find(" config " + path + " unreadable, kept as " + path + ".bad\n");
  ASSERT_NE(unreadable, std::string::npos) << log;
  ASSERT_NE(kept, std::string::npos) << log;
  EXPECT_LT(unreadable, kept);
}

TEST(SingleInstance, SecondStartOnTheSamePortEndsQuietly) {
  TempDir a, b;
  int port = freePort();
  BridgeProcess first(a, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
  ASSERT_TRUE(first.waitReady(port));
  BridgeProcess second(b, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_NE(second.logText().find(std::string("another quintava-pos-bridge (") + kVersion +
                                  ") is already listening on 127.0.0.1:" + std::to_string(port) + "; exiting"),
            std::string::npos);
  EXPECT_EQ(second.stderrText().find("Programul rulează deja"), std::string::npos);  // no box with no-tray
  EXPECT_TRUE(first.running());
  EXPECT_EQ(httpRequest(port, "GET", "/version").status, 200);
}

TEST(SingleInstance, ABridgeFoundThroughHealthWithATestVersionShowsTheTestBox) {
  LocalServer fake([](const Request& r, Response& w) {
    if (r.path == "/health") {
      w.body = R"({"ok":true,"version":"1.0.9-test","dir":"C:\\x"})";
    } else {
      plainError(w, 404, "404 page not found");
    }
  });
  TempDir t;
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(fake.port())});
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_NE(p.logText().find("another quintava-pos-bridge (1.0.9-test) is already listening"), std::string::npos);
  EXPECT_NE(p.stderrText().find("Pe acest PC rulează încă programul de TEST"), std::string::npos);
}

TEST(SingleInstance, APortHeldByAnotherProgramEndsWithStatusOne) {
  LocalServer fake([](const Request&, Response& w) { w.body = R"({"name":"some-other-server","version":"2"})"; });
  TempDir t;
  auto start = std::chrono::steady_clock::now();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(fake.port())});
  EXPECT_EQ(p.waitExit(40s), 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 14s);  // 16 attempts, 15 pauses of a second
  std::string addr = "127.0.0.1:" + std::to_string(fake.port());
  EXPECT_NE(p.logText().find("cannot listen on " + addr + ": listen tcp " + addr + ": bind: "), std::string::npos);
  EXPECT_NE(p.stderrText().find("Portul " + addr + " este ocupat de alt program."), std::string::npos);
}

TEST(HttpServerLimits, AHeaderThatDribblesIsCutOffAfterTenSeconds) {
  TempDir t;
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port)});
  ASSERT_TRUE(p.waitReady(port));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto start = std::chrono::steady_clock::now();
  ::send(fd, "GET /version HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
  bool closed = false;
  while (std::chrono::steady_clock::now() - start < 14s) {
    std::this_thread::sleep_for(500ms);
    // A well-behaved request is answered at once meanwhile.
    EXPECT_EQ(httpRequest(port, "GET", "/version", {}, "", 2s).status, 200);
    if (::send(fd, "X", 1, MSG_NOSIGNAL) < 0) {
      closed = true;
      break;
    }
    char c;
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
      closed = true;
      break;
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 13s);
}
