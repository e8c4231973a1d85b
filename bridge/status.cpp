// GET /status/<id>: what became of a receipt, looked up in the data folder,
// optionally waiting (long poll) until the driver has picked it up or answered.
#include <chrono>
#include <climits>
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

struct Look {
  JsonReply reply;
  bool pending = false;
  bool answered = false;
};

Look lookOnce(const std::string& dataDir, const std::string& id, const std::optional<WallTime>& freshSince,
              bool deep) {
  Look l;
  bool executed = false;
  if (!dataDir.empty()) {
    l.pending = fs::isFile(joinPath(dataDir, id + ".txt"));
    executed = fs::isFile(joinPath(dataDir, kExecutedFolder, id + ".txt"));
  }
  l.reply.set("ok", true).set("id", id).set("pending", l.pending).set("executed", executed).set("done", !l.pending);
  AnswerFiles files = findAnswer(dataDir, id, freshSince, deep);
  std::vector<std::string> refused;
  if (!files.response.empty()) {
    l.reply.set("response", files.response);
    refused = refusedLines(files.response);
    if (!refused.empty()) l.reply.set("errors", nlohmann::json(refused));
  }
  if (!files.answer.empty()) {
    l.reply.set("nrb", files.answer);
    l.reply.set("result", toJSON(parseNrb(files.answer)));
  }
  l.answered = !files.answer.empty() || !refused.empty();
  l.reply.set("answered", l.answered);
  return l;
}

}  // namespace

void bridge::status(const Request& r, Response& w) {
  std::string id = r.path.substr(std::string_view("/status/").size());
  if (!isReceiptID(id)) {
    writeJSON(w, JsonReply().set("ok", false).set("error", "bad id"));
    return;
  }
  long long waitMs = std::min(queryInt(r, "wait"), kMaxWaitMs);
  bool untilAnswered = r.query("answer") == "1";
  std::optional<WallTime> freshSince;
  if (long long since = queryInt(r, "since"); since > 0)
    freshSince = fromUnixMillis(std::min(since, kSinceLimitMs)) - kFreshnessMargin;
  Mono::time_point deadline = Mono::now() + milliseconds(std::max(waitMs, 0LL));
  std::string d = dir();

  // Holds no lock from here on: each waiting request sleeps on its own thread.
  std::optional<Mono::time_point> lastDeep;
  for (;;) {
    Mono::time_point now = Mono::now();
    bool deep = !lastDeep || now - *lastDeep > kDeepScanInterval;
    if (deep) lastDeep = now;
    Look l = lookOnce(d, id, freshSince, deep);
    bool ended = untilAnswered ? l.answered : !l.pending;
    if (ended || waitMs <= 0 || Mono::now() >= deadline) {
      writeJSON(w, l.reply);
      return;
    }
    std::this_thread::sleep_for(kLookInterval);
  }
}

}  // namespace qpb
