// The road of one receipt against the real binary: POST /print writes it,
// a fake fiscal driver moves it and answers, GET /status/<id> reports it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "path.h"
#include "platform/fs.h"
#include "posix/running_bridge.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// kS and kT are the two line prefixes the print checks tell apart. The refusal cases show that a
// receipt with only a kT line is refused, and so is a receipt whose last line is not a kT line.
const std::string kS = "S,1,______,_,__;";
const std::string kT = "T,1,______,_,__;";

// One running bridge shared by the tests (each uses its own ids).
RunningBridge& shared() {
  // A function-local static is built on the first call and lives until the test program exits, so
  // every test that calls shared() talks to one bridge process. Tests sharing it use distinct ids
  // so their files never meet. Tests that plant links or FIFOs build a RunningBridge of their own
  // instead.
  static RunningBridge b;
  return b;
}

// Json::parse throws on a body that is not JSON, so a malformed reply fails the test through an
// exception rather than through a mismatch.
Json parse(const HttpReply& r) { return Json::parse(r.body); }

// Runs f after a delay on a thread of its own: the fiscal driver at work.
struct Driver {
  std::vector<std::thread> threads;
  // d and f are captured by copy into the thread, so the std::function outlives the call to
  // after().
  void after(std::chrono::milliseconds d, std::function<void()> f) {
    threads.emplace_back([d, f] {
      std::this_thread::sleep_for(d);
      f();
    });
  }
  ~Driver() {
    for (auto& t : threads) t.join();
  }
};

// Creates the executate folder first, because the rename fails if the target folder is absent.
void moveToExecuted(const RunningBridge& b, const std::string& id) {
  fs::makeDirs(b.path("executate"));
  fs::renameReplace(b.path(id + ".txt"), b.path("executate/" + id + ".txt"));
}

// Writes the given bytes as a file under raspuns, creating that folder on first use.
void answerFile(const RunningBridge& b, const std::string& name, const std::string& content) {
  fs::makeDirs(b.path("raspuns"));
  fs::writeFile(b.path("raspuns/" + name), content);
}

struct Timed {
  HttpReply reply;
  double seconds;
};
// steady_clock is not moved by wall-clock changes, so the measured wait stays honest.
// duration<double>::count gives fractional seconds, for example 700 ms becomes 0.7.
Timed timedGet(RunningBridge& b, const std::string& target) {
  auto start = std::chrono::steady_clock::now();
  HttpReply r = b.get(target);
  return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace

TEST(ReceiptHttp, PrintWritesTheReceiptAndStatusSeesItPending) {
  RunningBridge& b = shared();
  auto r = b.print({kS + "Pâine;1;2.50\r\n", kT + "cash;2.50"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  std::string id = parse(r)["id"];
  // Plain string comparison is lexicographic. Together with the size check of 7 it confines the id
  // to the numeric range 1000000..8999999.
  ASSERT_GE(id, "1000000");
  ASSERT_LE(id, "8999999");
  ASSERT_EQ(id.size(), 7u);
  std::string file = b.path(id + ".txt");
  // The keys of the reply come out in alphabetical order (file, id, ok), so the test can match the
  // exact bytes.
  EXPECT_EQ(r.body, "{\"file\":\"" + file + "\",\"id\":\"" + id + "\",\"ok\":true}\n");
  // Each line gets \r\n appended, the last one too. A line already ending in \r\n, like the first
  // one here, is not given a second pair.
  EXPECT_EQ(fs::readFile(file).value, kS + "Pâine;1;2.50\r\n" + kT + "cash;2.50\r\n");
  // The .tmp name is only a staging name: once the write succeeds, no file is left under it.
  EXPECT_FALSE(fs::exists(b.path(id + ".tmp")));
  // The log line counts the lines and repeats the amount found in the kT line, here 2.50.
  EXPECT_NE(b.log().find(" print ok id=" + id + " lines=2 total=2.50\n"), std::string::npos);

  auto s = timedGet(b, "/status/" + id);
  EXPECT_EQ(s.reply.body, "{\"answered\":false,\"done\":false,\"executed\":false,\"id\":\"" + id +
                              "\",\"ok\":true,\"pending\":true}\n");
  // With no wait parameter, status answers at once for a receipt still lying at <id>.txt.
  EXPECT_LT(s.seconds, 1.0);

  // The page's own id, with keys in any letter case.
  auto given = b.post("{\"LINES\":[\"" + kS + "a\",\"" + kT + "b;c\"],\"Id\":\"1000000\"}");
  // Key names match in any letter case, and an id chosen by the page is used as given.
  EXPECT_EQ(given.body, "{\"file\":\"" + b.path("1000000.txt") + "\",\"id\":\"1000000\",\"ok\":true}\n");
}

TEST(ReceiptHttp, RefusalsInTheOrderOfTheChecks) {
  RunningBridge& b = shared();
  const std::string body = "body must be {\"lines\":[...]}";
  const std::string good = "\"lines\":[\"" + kS + "\",\"" + kT + "\"]";
  // The 262144 bytes of padding (256 KiB) push an otherwise valid body past the size the bridge
  // accepts, so it gets the same reply as malformed JSON.
  std::string huge = "{" + good + ",\"pad\":\"" + std::string(262144, 'x') + "\"}";
  // The cases run in the order of the checks. Bodies of the wrong shape get the generic message
  // and leave no print line in the log. An empty receipt and line errors are logged as rejected.
  // The id check comes last: a bad line wins even with the short id "1". A numeric id counts as a
  // shape error, while a string id out of range gets its own message, even with stray text after
  // the object.
  struct Case { std::string body, error; bool logged; } cases[] = {
      {"", body, false},
      {"not json", body, false},
      {"[1]", body, false},
      {"{\"lines\":\"x\"}", body, false},
      {"{\"lines\":[1]}", body, false},
      {"{" + good + ",\"id\":1234567}", body, false},
      {huge, body, false},
      {"null", "bon gol (fără linii)", true},
      {"{}", "bon gol (fără linii)", true},
      {"{\"lines\":[]}", "bon gol (fără linii)", true},
      {"{\"lines\":[\"" + kS + "\",\"Z,1\",\"" + kT + "\"],\"id\":\"1\"}",
       "linia 2 nu are formatul Tallyport: \"Z,1\"", true},
      {"{\"lines\":[\"" + kT + "\"]}", "bonul nu are nicio linie de produs (S)", true},
      {"{" + good + ",\"id\":\"0123456\"}", "id must be 7 digits (1000000–8999999)", false},
      {"{" + good + ",\"id\":\"9000000\"}", "id must be 7 digits (1000000–8999999)", false},
      {"{" + good + ",\"id\":\"123456\"} {\"more\":", "id must be 7 digits (1000000–8999999)", false},
  };
  for (const auto& c : cases) {
    // Only the log text added by this request is examined, so lines left by earlier tests cannot
    // satisfy or break the check.
    size_t logBefore = b.log().size();
    auto r = b.post(c.body);
    // Every refusal still answers with HTTP 200; the failure is carried only in the JSON.
    ASSERT_EQ(r.status, 200) << c.body.substr(0, 80);
    EXPECT_EQ(parse(r), (Json{{"ok", false}, {"error", c.error}})) << c.body.substr(0, 80);
    std::string added = b.log().substr(logBefore);
    if (c.logged) EXPECT_NE(added.find(" print rejected: " + c.error + "\n"), std::string::npos) << added;
    else EXPECT_EQ(added.find(" print "), std::string::npos) << added;
  }
  // Only POST is served on /print; other methods get 405 with a plain-text body.
  auto wrongMethod = b.get("/print");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.body, "POST only\n");
  EXPECT_EQ(wrongMethod.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(ReceiptHttp, MissingDataFolder) {
  TempDir t;
  // The folder name holds a quote and non-ASCII letters, so the escaping in both the JSON reply
  // and the log is exercised.
  std::string missing = joinPath(t.path(), "nu \"există\"");
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", missing});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  auto post = [&](const std::string& body) { return httpRequest(port, "POST", "/print", {}, body); };

  // Line errors come before the folder check, the folder check before the id check.
  EXPECT_EQ(parse(post("{\"lines\":[\"" + kS + "\"]}"))["error"], "ultima linie trebuie să fie T (total)");
  // The id "12" is invalid, yet the reply is no_dir, which shows the folder check runs before the
  // id check.
  auto r = post("{\"lines\":[\"" + kS + "\",\"" + kT + "\"],\"id\":\"12\"}");
  Json noDir{{"code", "no_dir"}, {"error", "folderul cash-register-data nu există: " + missing}, {"ok", false}};
  EXPECT_EQ(r.body, noDir.dump() + "\n");
  // The log quotes the path and escapes the quotes inside it with backslashes.
  EXPECT_NE(p.logText().find(" print refused: folder missing (\"" + t.path() + "/nu \\\"există\\\"\")\n"),
            std::string::npos)
      << p.logText();
  // A refused print never creates the missing folder.
  EXPECT_FALSE(fs::exists(missing));

  // For an id with no file anywhere, status reports done and not pending.
  auto s = httpRequest(port, "GET", "/status/1234567?wait=3000");
  EXPECT_EQ(s.body, "{\"answered\":false,\"done\":true,\"executed\":false,\"id\":\"1234567\",\"ok\":true,"
                    "\"pending\":false}\n");
}

TEST(ReceiptHttp, DuplicatesWithinTheWindowInBothFolders) {
  RunningBridge& b = shared();
  const std::string id = "2345678", file = b.path(id + ".txt"), executed = b.path("executate/" + id + ".txt");
  // A first print carries no duplicate key.
  ASSERT_EQ(parse(b.print({kS + "first", kT}, id)), (Json{{"ok", true}, {"id", id}, {"file", file}}));

  auto again = b.print({kS + "second", kT}, id);
  EXPECT_EQ(again.body, "{\"duplicate\":true,\"file\":\"" + file + "\",\"id\":\"" + id + "\",\"ok\":true}\n");
  EXPECT_EQ(fs::readFile(file).value, kS + "first\r\n" + kT + "\r\n");
  EXPECT_NE(b.log().find(" print duplicate id=" + id + " (already " + file + ")\n"), std::string::npos);

  moveToExecuted(b, id);
  // After the move, the same id is found in executate and that path is reported. No new file
  // appears at the top level.
  EXPECT_EQ(parse(b.print({kS, kT}, id)), (Json{{"ok", true}, {"id", id}, {"file", executed}, {"duplicate", true}}));
  EXPECT_FALSE(fs::exists(file));

  // Backdating the executed copy by 15 minutes and 5 seconds puts it outside the duplicate window,
  // so the next print with that id is written afresh.
  fs::setModTime(executed, WallTime::clock::now() - 15min - 5s);
  EXPECT_EQ(parse(b.print({kS + "third", kT}, id)), (Json{{"ok", true}, {"id", id}, {"file", file}}));
  EXPECT_EQ(fs::readFile(file).value, kS + "third\r\n" + kT + "\r\n");
}

TEST(ReceiptHttp, WriteFailureIsReportedAndLogged) {
  RunningBridge& b = shared();
  // A folder occupying <id>.txt is not taken for a duplicate, but the rename of the temporary file
  // onto that name fails.
  fs::makeDirs(b.path("7654321.txt/in-the-way"));  // a folder is no duplicate, but blocks the rename
  Json r = parse(b.print({kS, kT}, "7654321"));
  EXPECT_EQ(r["ok"], false);
  std::string message = r["error"];
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(message.rfind("nu pot redenumi fișierul: ", 0), 0u) << message;
  EXPECT_NE(b.log().find(" print failed: " + message + "\n"), std::string::npos);
  // After the failed rename, no temporary file is left behind.
  EXPECT_FALSE(fs::exists(b.path("7654321.tmp")));
}

TEST(ReceiptHttp, SameIdAtTheSameMomentIsWrittenOnce) {
  RunningBridge& b = shared();
  const std::string id = "3456789";
  // kS is 16 characters, so each line is 396 characters. 499 of them make a body of about 200 KB,
  // long enough for the eight writes to overlap in time.
  std::string longLine = kS + std::string(380, 'x');
  std::vector<std::string> lines(499, longLine);
  lines.push_back(kT + "total");
  // The sender threads increment these concurrently, so they must be atomic.
  std::atomic<int> fresh{0}, duplicates{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; i++)
    senders.emplace_back([&] {
      Json r = parse(b.print(lines, id));
      (r.contains("duplicate") ? duplicates : fresh)++;
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(fresh.load(), 1);
  EXPECT_EQ(duplicates.load(), 7);
  // The expected size is one copy of the receipt: 499 × (396 + 2) = 198602 bytes, plus kT with
  // "total" and \r\n (16 + 5 + 2 = 23), giving 198625. Interleaved or repeated writes would change
  // that length.
  EXPECT_EQ(fs::readFile(b.path(id + ".txt")).value.size(), 499 * (longLine.size() + 2) + kT.size() + 7);
}

TEST(ReceiptHttp, StatusRefusesBadIds) {
  RunningBridge& b = shared();
  // The targets cover six digits, a leading 9, a trailing slash, an empty id, eight digits, an
  // extra path segment and letters followed by a query. Each gets "bad id" with HTTP 200.
  for (const char* target : {"/status/123456", "/status/9123456", "/status/1234567/", "/status/", "/status/12345678",
                             "/status/1234567/x", "/status/abcdefg?wait=1000"}) {
    auto r = b.get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "{\"error\":\"bad id\",\"ok\":false}\n") << target;
  }
}

TEST(ReceiptHttp, WaitEndsWhenTheDriverMovesTheReceipt) {
  RunningBridge& b = shared();
  std::string id = parse(b.print({kS, kT}))["id"];
  {
    Driver driver;
    // The move at 700 ms must end the 5 s wait early. A reply between 0.6 and 2.5 s shows the
    // bridge watches for the move instead of sleeping out the wait. The enclosing block joins the
    // driver thread before the next request.
    driver.after(700ms, [&] { moveToExecuted(b, id); });
    auto s = timedGet(b, "/status/" + id + "?wait=5000");
    EXPECT_EQ(parse(s.reply), (Json{{"ok", true}, {"id", id}, {"pending", false}, {"executed", true}, {"done", true},
                                   {"answered", false}}));
    EXPECT_GT(s.seconds, 0.6);
    EXPECT_LT(s.seconds, 2.5);
  }
  // Never submitted: done at once whatever the wait says.
  auto never = timedGet(b, "/status/8765432?wait=5000");
  EXPECT_EQ(parse(never.reply)["done"], true);
  EXPECT_EQ(parse(never.reply)["pending"], false);
  EXPECT_LT(never.seconds, 1.0);
}

TEST(ReceiptHttp, AnswerWaitEndsWithTheAnswerNotWithAPlainResponse) {
  RunningBridge& b = shared();
  std::string id = parse(b.print({kS + "x", kT}))["id"];
  // With answer=1 the wait does not end at the move or at the .txt response. It ends only when the
  // .nrb file arrives at 1500 ms, hence the lower bound of 1.4 s.
  const std::string response = kS + "x,OK;\r\n" + kT + ",OK;\r\n";
  const std::string nrb = "OK;Z=4|NR=9|BF=2\r\nNumeTipPlata=Card;CodTipPlata=2;Suma=10,50;RRN=77\r\n";
  Driver driver;
  driver.after(300ms, [&] {
    moveToExecuted(b, id);
    answerFile(b, id + ".txt", response);
  });
  driver.after(1500ms, [&] { answerFile(b, id + ".nrb", nrb); });
  auto s = timedGet(b, "/status/" + id + "?wait=5000&answer=1");
  // The result is parsed from the .nrb text: Z, NR and BF become z, nr and bf. Each key=value pair
  // line becomes a payment, and the amount "10,50", written with a decimal comma, becomes 10.5.
  EXPECT_EQ(s.reply.body,
            "{\"answered\":true,\"done\":true,\"executed\":true,\"id\":\"" + id +
                "\",\"nrb\":\"OK;Z=4|NR=9|BF=2\\r\\nNumeTipPlata=Card;CodTipPlata=2;Suma=10,50;RRN=77\\r\\n\","
                "\"ok\":true,\"pending\":false,\"response\":\"S,1,______,_,__;x,OK;\\r\\nT,1,______,_,__;,OK;\\r\\n\","
                "\"result\":{\"state\":\"ok\",\"rawState\":\"OK\",\"z\":4,\"nr\":9,\"bf\":2,"
                "\"payments\":[{\"name\":\"Card\",\"code\":2,\"amount\":10.5,\"rrn\":\"77\"}]}}\n");
  EXPECT_GT(s.seconds, 1.4);
  EXPECT_LT(s.seconds, 3.0);
}

TEST(ReceiptHttp, PlainResponseAloneLetsTheWaitRunOut) {
  RunningBridge& b = shared();
  const std::string id = "4567890";
  // No print is made for this id; only a response file is planted.
  answerFile(b, id + ".txt", "S,1,______,_,OK;\n");
  auto s = timedGet(b, "/status/" + id + "?wait=1000&answer=1");
  Json j = parse(s.reply);
  EXPECT_EQ(j["answered"], false);
  EXPECT_EQ(j["response"], "S,1,______,_,OK;\n");
  // The single response line has no refused marker, so no errors key is present.
  EXPECT_FALSE(j.contains("errors"));
  EXPECT_GT(s.seconds, 0.9);
  EXPECT_LT(s.seconds, 2.5);
}

TEST(ReceiptHttp, RefusedLinesAnswerWithoutAnAnswerFile) {
  RunningBridge& b = shared();
  const std::string id = "4567891";
  std::string longRefused = "S,1,______,_,Er;" + std::string(400, 'x');
  // Leading blanks and a trailing space and CR are trimmed from refused lines. The bytes \xE7 and
  // \xBA are not valid UTF-8 and come back as U+FFFD. The 400-character refused line is cut to its
  // first 300 bytes.
  answerFile(b, id + ".txt", "S,1,______,_,OK;\n  T,1,______,_,Er;pre\xE7 gre\xBA it \r\n" + longRefused + "\n");
  Json j = parse(b.get("/status/" + id + "?answer=1"));
  // Refused lines count as an answer even with no .nrb file, so no nrb or result keys appear.
  EXPECT_EQ(j["answered"], true);
  EXPECT_EQ(j["errors"], (Json{"T,1,______,_,Er;pre\xEF\xBF\xBD gre\xEF\xBF\xBD it", longRefused.substr(0, 300)}));
  EXPECT_FALSE(j.contains("nrb"));
  EXPECT_FALSE(j.contains("result"));
  // Bytes that are not UTF-8 reach the page as U+FFFD.
  EXPECT_NE(j["response"].get<std::string>().find("pre\xEF\xBF\xBD gre"), std::string::npos);
}

TEST(ReceiptHttp, OtherAnswerNamesAreSeenWithTheNextDeepScan) {
  RunningBridge& b = shared();
  const std::string id = "5678901";
  Driver driver;
  // The file is named with an r prefix, a name outside the plain <id>.nrb pattern. Only the deeper
  // scan finds it.
  driver.after(300ms, [&] { answerFile(b, "r" + id + ".nrb", "CANCELED"); });
  auto s = timedGet(b, "/status/" + id + "?wait=5000&answer=1");
  Json j = parse(s.reply);
  EXPECT_EQ(j["nrb"], "CANCELED");
  // The .nrb text CANCELED yields the state canceled.
  EXPECT_EQ(j["result"]["state"], "canceled");
  // The first look scanned at once; the next scan is the first look more than 2 s later.
  EXPECT_GT(s.seconds, 2.0);
  EXPECT_LT(s.seconds, 3.5);
}

TEST(ReceiptHttp, FreshnessFromSinceAndUnreadableAnswers) {
  RunningBridge& b = shared();
  // Flooring to whole seconds makes the planted modification times land exactly at now minus the
  // age, so 59 s and 61 s stay on their sides of the limit.
  auto now = std::chrono::floor<std::chrono::seconds>(WallTime::clock::now());
  long long sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A file touched 59 s before since counts and one touched 61 s before does not. An empty file
  // and one of 262145 bytes (one past 256 KiB) are not taken as answers at all.
  struct Case { std::string id, content; std::chrono::seconds age; bool answered; } cases[] = {
      {"6789010", "OK", 59s, true},
      {"6789011", "OK", 61s, false},
      {"6789012", "", 0s, false},
      {"6789013", std::string(262145, 'x'), 0s, false},
  };
  for (const auto& c : cases) {
    answerFile(b, c.id + ".nrb", c.content);
    fs::setModTime(b.path("raspuns/" + c.id + ".nrb"), now - c.age);
    Json j = parse(b.get("/status/" + c.id + "?since=" + std::to_string(sinceMs)));
    EXPECT_EQ(j["answered"], c.answered) << c.id;
    EXPECT_EQ(j.contains("nrb"), c.answered) << c.id;
  }
  // Without "since" every age counts.
  EXPECT_EQ(parse(b.get("/status/6789011"))["answered"], true);
}

TEST(ReceiptHttp, WaitIsCappedAtFifteenSeconds) {
  RunningBridge& b = shared();
  std::string id = parse(b.print({kS, kT}))["id"];
  // Asking for 100000 ms still returns after about 15 s, with the receipt still pending.
  auto s = timedGet(b, "/status/" + id + "?wait=100000");
  EXPECT_EQ(parse(s.reply)["pending"], true);
  EXPECT_GT(s.seconds, 14.9);
  EXPECT_LT(s.seconds, 17.0);
}

// Entries planted at the temporary name: a link is replaced, never written
// through, and a FIFO neither holds the print nor the prints after it.
TEST(ReceiptHttp, LinksAndFifosAtTheTemporaryName) {
  // A bridge of its own keeps the planted entries out of the shared folder.
  RunningBridge b;
  const std::string victim = b.t.write("victim.txt", "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), b.path("2345670.tmp").c_str()), 0);
  Json j = parse(b.print({kS, kT}, "2345670"));
  EXPECT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(fs::readFile(victim).value, "keep me");
  EXPECT_EQ(fs::readFile(b.path("2345670.txt")).value, kS + "\r\n" + kT + "\r\n");

  ASSERT_EQ(::mkfifo(b.path("2345671.tmp").c_str(), 0644), 0);
  // The explicit 10 s timeout turns a print blocked on opening the FIFO into a failed request
  // instead of a hung test.
  HttpReply r = httpRequest(b.port, "POST", "/print", {}, Json{{"lines", {kS, kT}}, {"id", "2345671"}}.dump(), 10s);
  ASSERT_EQ(r.status, 200) << "a FIFO at the temporary name holds the print";
  EXPECT_EQ(parse(r)["ok"], true) << r.body;
  EXPECT_EQ(fs::readFile(b.path("2345671.txt")).value, kS + "\r\n" + kT + "\r\n");
  // A later print with another id still succeeds, so the FIFO left no worker stuck.
  EXPECT_EQ(parse(b.print({kS, kT}, "2345672"))["ok"], true);
}

// A FIFO named like an answer or response file is not read: status answers at once.
TEST(ReceiptHttp, FifosNamedLikeAnswersDoNotHoldStatus) {
  RunningBridge b;
  fs::makeDirs(b.path("raspuns"));
  // FIFOs are planted under every name a status lookup might open, including the r-prefixed
  // deep-scan form at the top level.
  for (const char* name : {"raspuns/3456780.nrb", "raspuns/3456780.txt", "raspuns/x3456780.nrb", "r3456780.nrb"})
    ASSERT_EQ(::mkfifo(b.path(name).c_str(), 0644), 0) << name;
  for (const char* target : {"/status/3456780", "/status/3456780?answer=1&wait=600"}) {
    // Opening a FIFO with no writer would block, so the 10 s timeout makes a stuck status visible
    // as a failed request.
    HttpReply r = httpRequest(b.port, "GET", target, {}, "", 10s);
    ASSERT_EQ(r.status, 200) << target << ": a FIFO holds the status request";
    Json j = parse(r);
    EXPECT_EQ(j["answered"], false) << j.dump();
    EXPECT_FALSE(j.contains("nrb"));
    EXPECT_FALSE(j.contains("response"));
  }
}

// A clock that cannot count past 2262 must not make a far-future answer file
// older than the "since" limit.
TEST(ReceiptHttp, AnswerFilesDatedAfter2262AreFresh) {
  RunningBridge& b = shared();
  answerFile(b, "6789020.nrb", "OK");
  // A signed 64-bit count of nanoseconds since the epoch runs out in 2262. A modification time
  // this far ahead must still compare as newer than since, not wrap around to an old one.
  constexpr long long kYear2300 = 10413792000LL;
  // The two timespec entries set the access time and the modification time.
  struct timespec ts[2] = {{kYear2300, 0}, {kYear2300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.path("raspuns/6789020.nrb").c_str(), ts, 0), 0);
  long long sinceMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::clock::now().time_since_epoch()).count();
  Json j = parse(b.get("/status/6789020?since=" + std::to_string(sinceMs)));
  EXPECT_EQ(j["answered"], true) << j.dump();
}
