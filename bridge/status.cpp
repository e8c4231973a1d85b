// GET /status/<id>: what became of a receipt, looked up in the data folder,
// optionally waiting (long poll) until the driver has picked it up or answered.
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "nrb.h"
#include "path.h"
#include "platform/fs.h"
#include "receipt.h"
#include "server.h"

namespace qpb {

namespace {

using std::chrono::milliseconds;
using Mono = std::chrono::steady_clock;

constexpr long long kMaxWaitMs = 15000;
constexpr milliseconds kLookInterval{250};
constexpr std::chrono::seconds kDeepScanInterval{2};
constexpr std::chrono::seconds kFreshnessMargin{60};
// Beyond this many milliseconds from 1970 a point in time no longer fits the
// clock; such "since" values are held at it (it lies centuries away).
constexpr long long kSinceLimitMs = 9'000'000'000'000LL;

// A decimal integer with an optional sign; larger magnitudes than a long long
// are held at its limits. Anything else gives 0.
long long queryInt(const Request& r, std::string_view key) {
  std::string v = r.query(key);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return 0;
  long long n = 0;
  for (; i < v.size(); i++) {
    if (v[i] < '0' || v[i] > '9') return 0;
    int digit = v[i] - '0';
    if (n > (LLONG_MAX - digit) / 10) {
      n = LLONG_MAX;
      for (; i < v.size(); i++)
        if (v[i] < '0' || v[i] > '9') return 0;
      break;
    }
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

// What one look found, part by part: while a page waits, a look asks only
// what would end the wait (is the receipt still there, or is there an
// answer) and adds the other parts when it ends; the reply always shows all.
struct Look {
  bool pending = false, executed = false, answered = false;
  AnswerFiles files;
  std::vector<std::string> refused;

  void findPending(const std::string& dataDir, const std::string& id) {
    pending = !dataDir.empty() && fs::isFile(joinPath(dataDir, id + ".txt"));
  }
  void findExecuted(const std::string& dataDir, const std::string& id) {
    executed = !dataDir.empty() && fs::isFile(joinPath(dataDir, kExecutedFolder, id + ".txt"));
  }
  void findAnswers(const std::string& dataDir, const std::string& id, const std::optional<WallTime>& freshSince,
                   bool deep) {
    files = findAnswer(dataDir, id, freshSince, deep);
    if (!files.response.empty()) refused = refusedLines(files.response);
    answered = !files.answer.empty() || !refused.empty();
  }
};

JsonReply toReply(const Look& l, const std::string& id) {
  JsonReply reply;
  reply.set("ok", true).set("id", id).set("pending", l.pending).set("executed", l.executed).set("done", !l.pending);
  if (!l.files.response.empty()) {
    reply.set("response", l.files.response);
    if (!l.refused.empty()) reply.set("errors", nlohmann::json(l.refused));
  }
  if (!l.files.answer.empty()) {
    reply.set("nrb", l.files.answer);
    reply.set("result", toJSON(parseNrb(l.files.answer)));
  }
  reply.set("answered", l.answered);
  return reply;
}

// The rest of one status request: each look, until the reply is final.
struct StatusWait {
  std::string dir, id;
  bool untilAnswered = false;
  std::optional<WallTime> freshSince;
  long long waitMs = 0;
  Mono::time_point deadline;
  std::optional<Mono::time_point> lastDeep;

  // Looks once; true when that look is the reply.
  bool look(Response& w) {
    Mono::time_point now = Mono::now();
    bool deep = !lastDeep || now - *lastDeep > kDeepScanInterval;
    if (deep) lastDeep = now;
    auto timeLeft = [&] { return waitMs > 0 && Mono::now() < deadline; };
    Look l;
    if (untilAnswered && waitMs > 0) {
      l.findAnswers(dir, id, freshSince, deep);
      if (!l.answered && timeLeft()) return false;
      l.findPending(dir, id);
      l.findExecuted(dir, id);
    } else {
      l.findPending(dir, id);
      if (l.pending && timeLeft()) return false;
      l.findExecuted(dir, id);
      l.findAnswers(dir, id, freshSince, deep);
    }
    writeJSON(w, toReply(l, id));
    return true;
  }
};

// Served by the event loop: the server calls each next look after the
// interval, in its batches, so a waiting request holds no thread.
void lookOrLookAgain(const std::shared_ptr<StatusWait>& wait, Response& w) {
  if (wait->look(w)) return;
  w.nextAfter = kLookInterval;
  w.next = [wait](const Request&, Response& w) { lookOrLookAgain(wait, w); };
}

}  // namespace

void bridge::status(const Request& r, Response& w) {
  std::string id = r.path.substr(std::string_view("/status/").size());
  if (!isReceiptID(id)) {
    writeJSON(w, JsonReply().set("ok", false).set("error", "bad id"));
    return;
  }
  auto wait = std::make_shared<StatusWait>();
  wait->id = id;
  wait->waitMs = std::min(queryInt(r, "wait"), kMaxWaitMs);
  wait->untilAnswered = r.query("answer") == "1";
  if (long long since = queryInt(r, "since"); since > 0)
    wait->freshSince = fromUnixMillis(std::min(since, kSinceLimitMs)) - kFreshnessMargin;
  wait->deadline = Mono::now() + milliseconds(std::max(wait->waitMs, 0LL));
  // Holds no lock from here on.
  wait->dir = dir();
  if (r.onEventLoop) {
    lookOrLookAgain(wait, w);
    return;
  }
  while (!wait->look(w)) std::this_thread::sleep_for(kLookInterval);
}

}  // namespace qpb
