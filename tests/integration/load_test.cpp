// The real binary under load and faults: many connections at once, clients
// that dribble their headers, a data folder that vanishes, a full file
// system and a kill in the middle of a burst of prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config.h"
#include "http_crowd.h"
#include "path.h"
#include "platform/fs.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The load tests may run another build of the program (the optimised one) to see its figures.
std::string binary() {
  const char* b = std::getenv("QPB_LOAD_BINARY");
  return b && *b ? b : QPB_BINARY;
}

// AddressSanitizer holds freed memory back (256 MiB, and up to 1 MiB more
// per thread, which with a thread per connection would be 1.5 GiB here):
// smaller quarantines keep the memory figures about the program.
std::vector<std::string> sanitizerEnv() {
  const char* old = std::getenv("ASAN_OPTIONS");
  std::string options = old && *old ? std::string(old) + ":" : "";
  return {"ASAN_OPTIONS=" + options + "quarantine_size_mb=32:thread_local_quarantine_size_kb=64"};
}

bool sanitizedProgram() { return kSanitized && binary() == QPB_BINARY; }

double mib(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A receipt of its own for each id, so that any file can be checked against what was sent.
std::vector<std::string> receiptLines(const std::string& id, int products = 3) {
  std::vector<std::string> lines;
  for (int k = 1; k <= products; k++)
    lines.push_back("S,1,______,_,__;Produs " + id + "/" + std::to_string(k) + ";1;" + std::to_string(k));
  lines.push_back("T,1,______,_,__;;" + id);
  return lines;
}

std::string receiptFile(const std::string& id, int products = 3) {
  std::string content;
  for (const auto& l : receiptLines(id, products)) content += l + "\r\n";
  return content;
}

std::string printBody(const std::string& id, int products = 3) {
  return Json{{"lines", receiptLines(id, products)}, {"id", id}}.dump();
}

Json parsed(const HttpReply& r) {
  Json j = Json::parse(r.body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

struct Running {
  TempDir t;
  std::string data;
  int port = freePort();
  std::unique_ptr<BridgeProcess> p;
  Running() {
    data = t.mkdir("cash-register-data");
    std::vector<std::string> args{"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data};
    p = std::make_unique<BridgeProcess>(t, args, sanitizerEnv(), binary());
    if (!p->waitReady(port)) throw std::runtime_error("bridge did not start: " + p->stderrText());
  }
  HttpReply print(const std::string& id, int products = 3) {
    return httpRequest(port, "POST", "/print", {}, printBody(id, products), 20s);
  }
  std::string path(const std::string& rel) const { return joinPath(data, rel); }
};

// Every <id>.txt in the folder holds exactly the receipt sent for that id.
void expectOnlyWholeReceipts(const std::string& dir, int products) {
  auto list = fs::listDir(dir);
  ASSERT_FALSE(list.err) << *list.err;
  for (const auto& e : list.value) {
    if (e.name.size() != 11 || e.name.substr(7) != ".txt") continue;
    std::string id = e.name.substr(0, 7);
    auto content = fs::readFile(joinPath(dir, e.name));
    ASSERT_FALSE(content.err);
    EXPECT_EQ(content.value, receiptFile(id, products)) << e.name << " is not the whole receipt";
  }
}

// A failed print must say why, in one of the program's own messages.
void expectClearFailure(const Json& j, const std::string& data) {
  std::string error = j.value("error", "");
  bool known = (error.rfind("folderul cash-register-data nu există: ", 0) == 0 && j.value("code", "") == "no_dir") ||
               error.rfind("nu pot scrie în " + data + ": ", 0) == 0 ||
               error.rfind("nu pot redenumi fișierul: ", 0) == 0;
  EXPECT_TRUE(known) << j.dump();
}

}  // namespace

TEST(Load, NineHundredKeepAliveConnectionsAndAHundredLongPollsUnderTheDefaultFileLimit) {
  // The program takes one descriptor per connection: 1,000 fit under the usual
  // limit of 1,024 open files, which it inherits from this test.
  ASSERT_EQ(setOpenFileLimit(1024), 1024);
  Running b;
  long long idle = residentBytes(b.p->pid());

  constexpr size_t kPolls = 100, kConns = 900;
  HttpCrowd crowd(b.port);
  ASSERT_EQ(crowd.open(kConns), kConns) << "connections refused";
  auto printID = [](size_t i) { return std::to_string(4000000 + i); };
  auto t0 = Clock::now();
  auto versions = crowd.roundTrip([&](size_t) { return keepAliveRequest(b.port, "GET", "/version"); }, 90s);
  auto t1 = Clock::now();
  auto prints = crowd.roundTrip(
      [&](size_t i) { return keepAliveRequest(b.port, "POST", "/print", printBody(printID(i))); }, 90s);
  auto t2 = Clock::now();

  // 100 status requests wait for answers that the fiscal driver (a thread of
  // this test) writes two seconds later, while the 900 connections ask again.
  HttpCrowd polls(b.port);
  ASSERT_EQ(polls.open(kPolls), kPolls) << "connections refused";
  auto pollID = [](size_t i) { return std::to_string(3000000 + i); };
  polls.send([&](size_t i) {
    return keepAliveRequest(b.port, "GET", "/status/" + pollID(i) + "?wait=15000&answer=1");
  });
  std::thread driver([&] {
    std::this_thread::sleep_for(2s);
    fs::makeDirs(b.path("raspuns"));
    // Each answer appears whole (written aside, then renamed into place).
    for (size_t i = 0; i < kPolls; i++) {
      fs::writeFile(b.t / "answer.part", "OK;Z=1|NR=" + std::to_string(i + 1) +
                                             "|BF=2\r\nNumeTipPlata=Cash;CodTipPlata=1;Suma=" + std::to_string(i) +
                                             ",5\r\n");
      fs::renameReplace(b.t / "answer.part", b.path("raspuns/" + pollID(i) + ".nrb"));
    }
  });
  auto statuses = crowd.roundTrip(
      [&](size_t i) { return keepAliveRequest(b.port, "GET", "/status/" + printID(i)); }, 90s);
  auto t3 = Clock::now();
  auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("[ figures  ] rounds on 900 connections: /version %.2f s, /print %.2f s, /status while 100 polls "
              "wait %.2f s\n",
              secs(t1 - t0), secs(t2 - t1), secs(t3 - t2));
  long long loaded = residentBytes(b.p->pid());
  size_t badVersion = 0, badPrint = 0, badStatus = 0;
  for (size_t i = 0; i < kConns; i++) {
    badVersion += versions[i].status != 200 || parsed(versions[i]).value("name", "") != "quintava-pos-bridge";
    Json p = parsed(prints[i]);
    badPrint += prints[i].status != 200 || p.value("ok", false) != true || p.value("id", "") != printID(i);
    Json s = parsed(statuses[i]);
    badStatus += statuses[i].status != 200 || s.value("pending", false) != true || s.value("answered", true) != false;
  }
  EXPECT_EQ(badVersion, 0u);
  EXPECT_EQ(badPrint, 0u);
  EXPECT_EQ(badStatus, 0u);
  EXPECT_EQ(crowd.closedByServer(), 0u) << "keep-alive connections were dropped";
  size_t badFile = 0;
  for (size_t i = 0; i < kConns; i++)
    badFile += fs::readFile(b.path(printID(i) + ".txt")).value != receiptFile(printID(i));
  EXPECT_EQ(badFile, 0u);

  // Each poll returns with its own answer.
  driver.join();
  auto answers = polls.collect(30s);
  size_t badAnswer = 0;
  std::string firstBad;
  for (size_t i = 0; i < kPolls; i++) {
    Json a = parsed(answers[i]);
    bool right = answers[i].status == 200 && a.value("answered", false) && a["result"].value("nr", 0) == int(i + 1) &&
                 a["result"]["payments"].size() == 1 && a["result"]["payments"][0].value("amount", 0.0) == i + 0.5;
    if (!right && firstBad.empty()) firstBad = std::to_string(answers[i].status) + " " + answers[i].body;
    badAnswer += !right;
  }
  EXPECT_EQ(badAnswer, 0u) << firstBad;

  polls.closeAll();
  crowd.closeAll();
  std::this_thread::sleep_for(1s);
  long long after = residentBytes(b.p->pid());

  // Further waves of 1,000 connections: once the first has warmed the
  // allocator up, each reuses the memory of the one before instead of adding to it.
  auto wave = [&] {
    HttpCrowd w(b.port);
    EXPECT_EQ(w.open(kConns + kPolls), kConns + kPolls);
    auto replies = w.roundTrip([&](size_t) { return keepAliveRequest(b.port, "GET", "/health"); });
    EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const HttpReply& r) { return r.status == 200; }),
              static_cast<long>(kConns + kPolls));
    return residentBytes(b.p->pid());
  };
  long long second = wave(), third = wave();

  std::printf("[ figures  ] RSS %s build: idle %.1f MiB, 1,000 connections open %.1f MiB, after they closed %.1f MiB, "
              "second and third wave of 1,000 %.1f and %.1f MiB\n",
              sanitizedProgram() ? "sanitized" : "plain", mib(idle), mib(loaded), mib(after), mib(second), mib(third));
  // Sanitizers keep freed memory in quarantine and pad every allocation, so
  // a sanitized program grows a little with every wave; the plain one does not.
  const long long cap = sanitizedProgram() ? (2048LL << 20) : (128LL << 20);
  EXPECT_LT(loaded, cap);
  EXPECT_LT(second, cap);
  EXPECT_LT(third, second + second / (sanitizedProgram() ? 4 : 10)) << "memory grows with every wave of connections";
  EXPECT_TRUE(b.p->running());
}

TEST(Load, DribblingClientsAreCutOffWhileOthersAreServedAtOnce) {
  ASSERT_EQ(setOpenFileLimit(1024), 1024);
  Running b;
  constexpr int kDribblers = 200;
  const std::string slow = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(b.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct Dribbler {
    int fd;
    Clock::time_point first;
    size_t sent = 0;
    double cutAfter = -1;  // seconds from the first byte to the server's close
  };
  std::vector<Dribbler> ds;
  for (int i = 0; i < kDribblers; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "connection refused";
    ASSERT_EQ(::send(fd, slow.data(), 1, MSG_NOSIGNAL), 1);
    ds.push_back({fd, Clock::now(), 1});
  }

  // Meanwhile an ordinary client asks every 100 ms.
  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, failed{0};
  std::atomic<long long> slowestMs{0};
  std::thread other([&] {
    while (!stop) {
      auto start = Clock::now();
      auto r = httpRequest(b.port, "GET", "/version", {}, "", 5s);
      long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      (r.status == 200 ? served : failed)++;
      if (ms > slowestMs) slowestMs = ms;
      std::this_thread::sleep_for(100ms);
    }
  });

  auto start = Clock::now();
  size_t open = ds.size();
  while (open > 0 && Clock::now() - start < 25s) {
    std::this_thread::sleep_for(250ms);
    for (auto& d : ds) {
      if (d.cutAfter >= 0) continue;
      char c;
      ssize_t n = ::recv(d.fd, &c, 1, MSG_DONTWAIT);
      bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (!gone && d.sent < slow.size()) gone = ::send(d.fd, slow.data() + d.sent++, 1, MSG_NOSIGNAL) < 0;
      if (gone) {
        d.cutAfter = std::chrono::duration<double>(Clock::now() - d.first).count();
        open--;
      }
    }
  }
  stop = true;
  other.join();

  double earliest = 1e9, latest = 0;
  for (auto& d : ds) {
    ::close(d.fd);
    EXPECT_GE(d.cutAfter, 0) << "a dribbler was never cut off";
    if (d.cutAfter < 0) continue;
    earliest = std::min(earliest, d.cutAfter);
    latest = std::max(latest, d.cutAfter);
  }
  std::printf("[ figures  ] %d dribblers cut off %.1f to %.1f s after their first byte; %d other requests served, "
              "slowest %lld ms\n",
              kDribblers, earliest, latest, served.load(), slowestMs.load());
  EXPECT_GE(earliest, 9.5);
  EXPECT_LE(latest, 12.5);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(served, 50);
  EXPECT_LT(slowestMs, 1000) << "ordinary requests waited behind the dribblers";
}

TEST(Load, PastTwoThousandConnectionsTheOneIdleLongestIsClosed) {
  ASSERT_GE(raiseOpenFileLimit(), 4200) << "2,000 connections on each side";
  Running b;
  auto version = [&](size_t) { return keepAliveRequest(b.port, "GET", "/version"); };
  auto allAnswered = [](const std::vector<HttpReply>& replies) {
    return std::all_of(replies.begin(), replies.end(), [](const HttpReply& r) { return r.status == 200; });
  };
  HttpCrowd oldest(b.port), rest(b.port);
  ASSERT_EQ(oldest.open(1), 1u);
  ASSERT_TRUE(allAnswered(oldest.roundTrip(version)));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(rest.open(1999), 1999u);
  ASSERT_TRUE(allAnswered(rest.roundTrip(version)));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(oldest.closedByServer(), 0u);

  // One more: it is served, and the connection idle the longest makes room.
  HttpCrowd newcomer(b.port);
  ASSERT_EQ(newcomer.open(1), 1u);
  EXPECT_TRUE(allAnswered(newcomer.roundTrip(version, 10s)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(oldest.closedByServer(), 1u);
  EXPECT_EQ(rest.closedByServer(), 0u);
  EXPECT_TRUE(allAnswered(rest.roundTrip(version)));
  EXPECT_TRUE(b.p->running());
}

TEST(Faults, DataFolderRemovedAndRecreatedWhilePrintingAndPolling) {
  Running b;
  std::atomic<bool> stop{false};
  std::atomic<int> nextID{5000000}, printed{0}, refused{0}, polled{0};
  std::mutex mu;
  std::vector<std::string> problems;
  auto problem = [&](const std::string& p) {
    std::lock_guard lock(mu);
    problems.push_back(p);
  };

  std::vector<std::thread> clients;
  for (int k = 0; k < 4; k++) {
    clients.emplace_back([&] {
      while (!stop) {
        std::string id = std::to_string(nextID++);
        HttpReply r = b.print(id);
        Json j = parsed(r);
        if (r.status != 200 || !j.is_object()) {
          problem("print " + id + ": status " + std::to_string(r.status) + " " + r.body);
        } else if (j.value("ok", false)) {
          printed++;
          if (j.value("file", "") != b.path(id + ".txt")) problem("print " + id + ": " + r.body);
        } else {
          refused++;
          expectClearFailure(j, b.data);
        }
      }
    });
    clients.emplace_back([&, k] {
      while (!stop) {
        std::string id = std::to_string(5000000 + k);
        HttpReply r = httpRequest(b.port, "GET", "/status/" + id + (k % 2 ? "?wait=300&answer=1" : ""), {}, "", 10s);
        Json j = parsed(r);
        polled++;
        if (r.status != 200 || !j.value("ok", false) || j.value("id", "") != id || !j.contains("pending"))
          problem("status " + id + ": status " + std::to_string(r.status) + " " + r.body);
      }
    });
  }
  // The shop's folder is deleted and made again, over and over.
  auto start = Clock::now();
  int removals = 0;
  while (Clock::now() - start < 4s) {
    removeTree(b.data);
    std::this_thread::sleep_for(15ms);
    fs::makeDirs(b.data);
    fs::makeDirs(b.path("raspuns"));
    removals++;
    std::this_thread::sleep_for(25ms);
  }
  fs::makeDirs(b.data);
  stop = true;
  for (auto& c : clients) c.join();

  std::printf("[ figures  ] folder removed %d times: %d prints accepted, %d refused with a reason, %d status replies\n",
              removals, printed.load(), refused.load(), polled.load());
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_GT(printed, 0);
  EXPECT_GT(refused, 0) << "the folder was never found missing: the test did not bite";
  expectOnlyWholeReceipts(b.data, 3);
  // Once the folder stays, printing works as before.
  Json j = parsed(b.print("5999999"));
  EXPECT_EQ(j.value("ok", false), true) << j.dump();
  EXPECT_EQ(fs::readFile(b.path("5999999.txt")).value, receiptFile("5999999"));
  EXPECT_TRUE(b.p->running());
}

namespace {

// A small file system that can be filled: a tmpfs mount where mounting is
// allowed, else a per-process file-size limit on the program (every file
// write beyond a few bytes then fails as it would on a full disk).
struct FullVolume {
  std::string dir;
  bool mounted = false;
  std::string how;
  explicit FullVolume(const std::string& where) : dir(where) {
    fs::makeDirs(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0) {
      mounted = true;
      how = "a 256 KiB tmpfs";
    } else {
      how = std::string("a file-size limit (mounting a tmpfs failed: ") + std::strerror(errno) + ")";
    }
  }
  ~FullVolume() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
  // Fills the volume to the last byte; answers the filler's path.
  std::string fill() {
    std::string filler = joinPath(dir, "filler");
    FILE* f = std::fopen(filler.c_str(), "wb");
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return filler;
  }
};

// Starts the program with a tiny file-size limit (and SIGXFSZ ignored, so a
// write past it fails with an error instead of ending the process).
std::unique_ptr<BridgeProcess> startWithFileSizeLimit(const TempDir& t, const std::vector<std::string>& args) {
  // Placing the binary in the folder may copy it: done first, without the limit.
  BridgeProcess(t, {"-version"}, {}, binary()).waitExit();
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 16;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto p = std::make_unique<BridgeProcess>(t, args, std::vector<std::string>{}, binary());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  return p;
}

}  // namespace

TEST(Faults, AFullFileSystemRefusesPrintsAndKeepsTheSettingsWhole) {
  TempDir t;
  FullVolume vol(t / "volume");
  std::printf("[ figures  ] full file system simulated with %s\n", vol.how.c_str());
  std::string data = joinPath(vol.dir, "cash-register-data"), settings = joinPath(vol.dir, "settings.json");
  fs::makeDirs(data);
  int port = freePort();
  std::vector<std::string> args{"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data,
                                "--config", settings};
  std::string filler;
  std::unique_ptr<BridgeProcess> p;
  if (vol.mounted) {
    p = std::make_unique<BridgeProcess>(t, args, std::vector<std::string>{}, binary());
    ASSERT_TRUE(p->waitReady(port)) << p->stderrText();
    // While there is room the settings are saved; then the volume fills up.
    ASSERT_EQ(parsed(httpRequest(port, "POST", "/config", {}, R"({"cardTerminal":true})")).value("ok", false), true);
    filler = vol.fill();
  } else {
    t.write("volume/settings.json", "{\n  \"dir\": \"\",\n  \"port\": 7788,\n  \"card_terminal\": true\n}\n");
    p = startWithFileSizeLimit(t, args);
    ASSERT_TRUE(p->waitReady(port)) << p->stderrText();
  }
  std::string before = fs::readFile(settings).value;
  ASSERT_NE(before.find("\"card_terminal\": true"), std::string::npos);

  for (const std::string id : {"6000001", "6000002"}) {
    HttpReply r = httpRequest(port, "POST", "/print", {}, printBody(id, 20));
    Json j = parsed(r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(j.value("ok", true), false) << r.body;
    EXPECT_EQ(j.value("error", "").rfind("nu pot scrie în " + data + ": ", 0), 0u) << r.body;
    EXPECT_FALSE(fs::exists(joinPath(data, id + ".txt")));
  }
  // A settings change cannot be saved: the old file stays whole.
  EXPECT_EQ(parsed(httpRequest(port, "POST", "/config", {}, R"({"cardTerminal":false})")).value("ok", false), true);
  EXPECT_EQ(fs::readFile(settings).value, before);
  EXPECT_FALSE(loadConfig(settings).err);
  EXPECT_EQ(parsed(httpRequest(port, "GET", "/status/6000001")).value("pending", true), false);
  if (vol.mounted) {
    EXPECT_NE(p->logText().find("cannot save config: "), std::string::npos);
  }

  if (vol.mounted) {
    // Room again: the next print and the next save go through.
    fs::removeFile(filler);
    for (const char* tmp : {"6000001.tmp", "6000002.tmp"}) fs::removeFile(joinPath(data, tmp), true);
    Json j = parsed(httpRequest(port, "POST", "/print", {}, printBody("6000003", 20)));
    EXPECT_EQ(j.value("ok", false), true) << j.dump();
    EXPECT_EQ(fs::readFile(joinPath(data, "6000003.txt")).value, receiptFile("6000003", 20));
    httpRequest(port, "POST", "/config", {}, R"({"cardTerminal":false})");
    EXPECT_NE(fs::readFile(settings).value.find("\"dir\""), std::string::npos);
    EXPECT_EQ(fs::readFile(settings).value.find("card_terminal"), std::string::npos);
  }
  EXPECT_TRUE(p->running());
  p.reset();  // before the volume goes
}

TEST(Faults, KilledDuringABurstOfPrintsLeavesOnlyWholeFiles) {
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  std::string settings = t / "quintava-pos-bridge.json";
  int port = freePort();
  std::vector<std::string> args{"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data};
  auto p = std::make_unique<BridgeProcess>(t, args, std::vector<std::string>{}, binary());
  ASSERT_TRUE(p->waitReady(port)) << p->stderrText();

  constexpr int kProducts = 60;  // about 3 KiB per receipt, so that a kill can land inside a write
  std::atomic<bool> stop{false};
  std::atomic<int> nextID{7000000};
  std::mutex mu;
  std::map<std::string, HttpReply> replies;
  std::vector<std::thread> clients;
  for (int k = 0; k < 6; k++) {
    clients.emplace_back([&] {
      while (!stop) {
        std::string id = std::to_string(nextID++);
        HttpReply r = httpRequest(port, "POST", "/print", {}, printBody(id, kProducts), 5s);
        std::lock_guard lock(mu);
        replies[id] = r;
      }
    });
  }
  // Settings saves go on at the same time.
  clients.emplace_back([&] {
    for (bool on = true; !stop; on = !on)
      httpRequest(port, "POST", "/config", {}, on ? R"({"cardTerminal":true})" : R"({"cardTerminal":false})", 5s);
  });
  std::this_thread::sleep_for(1500ms);
  stop = true;  // no new requests; those in flight meet the kill
  p->kill(SIGKILL);
  EXPECT_EQ(p->waitExit(5s), 128 + SIGKILL);
  for (auto& c : clients) c.join();

  int accepted = 0, cut = 0;
  for (const auto& [id, r] : replies) {
    std::string file = joinPath(data, id + ".txt");
    if (r.status == 0) {
      // In flight when the process died: no file, or the whole one.
      cut++;
      if (fs::exists(file)) {
        EXPECT_EQ(fs::readFile(file).value, receiptFile(id, kProducts)) << id;
      }
      continue;
    }
    Json j = parsed(r);
    ASSERT_EQ(r.status, 200) << r.body;
    if (j.value("ok", false)) {
      accepted++;
      EXPECT_EQ(fs::readFile(file).value, receiptFile(id, kProducts)) << "accepted receipt " << id << " is not whole";
    } else {
      expectClearFailure(j, data);
    }
  }
  std::printf("[ figures  ] killed after %d accepted prints; %d requests were cut off without a reply\n", accepted,
              cut);
  EXPECT_GT(accepted, 0);
  expectOnlyWholeReceipts(data, kProducts);
  auto cfg = loadConfig(settings);
  EXPECT_FALSE(cfg.err) << "settings file half-written: " << fs::readFile(settings).value;
  EXPECT_EQ(cfg.value.Dir, data);

  // The next start serves the receipts that were accepted before the kill.
  BridgeProcess again(t, args, {}, binary());
  ASSERT_TRUE(again.waitReady(port)) << again.stderrText();
  std::string first = replies.begin()->first;
  EXPECT_EQ(parsed(httpRequest(port, "GET", "/status/" + first)).value("pending", false),
            fs::exists(joinPath(data, first + ".txt")));
}
