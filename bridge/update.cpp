#include "update.h"

#include <boost/url.hpp>
#include <climits>
#include <thread>

#include "gofmt.h"
#include "identity.h"
#include "json_in.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/sys.h"
#include "text.h"
#include "update_signature.h"

namespace qpb {

updaterSettings defaultUpdaterSettings() {
  updaterSettings s;
  s.arguments = proc::ownArguments;
  s.start = [](const std::string& exe, const std::vector<std::string>& args) {
    auto child = proc::startChild(exe, args);
    if (child.err) return Result<startedBuild>::fail(*child.err);
    std::shared_ptr<proc::Child> c = std::move(child.value);
    return Result<startedBuild>::ok({[c] { return c->running(); }, [c] { c->end(); }});
  };
  s.updateKey = buildUpdateKey();
  s.exit = [](int status) { sys::exitProcess(status); };
  return s;
}

updater::updater(std::string url, std::string exe, logger& log, std::function<Instant()> lastPrint,
                 updaterSettings settings)
    : url_(std::move(url)),
      exe_(std::move(exe)),
      log_(log),
      lastPrint_(std::move(lastPrint)),
      settings_(std::move(settings)) {}

updater::~updater() {
  std::unique_lock lock(waitMu_);
  stopped_ = true;
  waitCv_.notify_all();
  waitCv_.wait(lock, [this] { return installTasks_ == 0; });
}

std::unique_ptr<updater> newUpdater(const std::string& url, const std::string& exe, logger& log,
                                    std::function<Instant()> lastPrint) {
  return std::make_unique<updater>(url, exe, log, std::move(lastPrint));
}

std::pair<std::string, std::string> updater::texts() const {
  std::lock_guard lock(textMu_);
  return {available_, status_};
}

void updater::publish(const std::string& available, const std::string& status) {
  std::lock_guard lock(textMu_);
  available_ = available;
  status_ = status;
}

void updater::setStatus(const std::string& status) {
  std::lock_guard lock(textMu_);
  status_ = status;
}

// ---- schedule ------------------------------------------------------------------

bool updater::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(waitMu_);
  return !waitCv_.wait_for(lock, d, [this] { return stopped_; });
}

void updater::stop() {
  std::lock_guard lock(waitMu_);
  stopped_ = true;
  waitCv_.notify_all();
}

void updater::loop() {
  if (url_.empty()) return;
  if (!pause(settings_.firstCheck)) return;
  for (;;) {
    check(true);
    for (int i = 0; i < settings_.ticksPerCheck; i++) {
      if (!pause(settings_.tick)) return;
      if (pending_) applyIfIdle();
    }
  }
}

// ---- manifest and check ----------------------------------------------------------

std::array<int, 3> parts(const std::string& version) {
  std::string v = version;
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  v = v.substr(0, v.find('-'));
  std::array<int, 3> out{0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3 && start <= v.size(); i++) {
    size_t end = i == 2 ? std::string::npos : v.find('.', start);
    std::string field = trimSpace(v.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? v.size() + 1 : end + 1;
    // A decimal integer with an optional sign; anything else counts 0, and
    // numbers beyond 32 bits count as the nearest bound.
    size_t p = 0;
    bool negative = false;
    if (p < field.size() && (field[p] == '+' || field[p] == '-')) negative = field[p++] == '-';
    if (p == field.size()) continue;
    long long n = 0;
    bool digits = true;
    for (; p < field.size() && digits; p++) {
      if (field[p] < '0' || field[p] > '9') digits = false;
      else if (n <= INT_MAX) n = n * 10 + (field[p] - '0');
    }
    if (!digits) continue;
    if (negative) n = -n;
    out[i] = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  }
  return out;
}

bool newer(const std::string& a, const std::string& b) {
  auto x = parts(a), y = parts(b);
  for (int i = 0; i < 3; i++)
    if (x[i] != y[i]) return x[i] > y[i];
  return false;
}

Err trustedManifestAddress(const std::string& url) {
  auto colon = url.find(':');
  // HTTPS is vouched for by its certificate; schemes other than HTTP fail in the client.
  if (lowerASCII(url.substr(0, colon == std::string::npos ? 0 : colon)) != "http") return std::nullopt;
  auto u = boost::urls::parse_uri(url);
  // Boost.URL 1.81 reads "http://127.0.0.1.example.com/" as host 127.0.0.1 with
  // the path ".example.com/": a path after a host must begin with "/".
  bool parsed = u && !(u->has_authority() && !u->encoded_path().empty() && u->encoded_path().front() != '/');
  if (parsed) {
    switch (u->host_type()) {
      case boost::urls::host_type::ipv4:
        if ((u->host_ipv4_address().to_uint() >> 24) == 127) return std::nullopt;
        break;
      case boost::urls::host_type::ipv6:
        if (u->host_ipv6_address().is_loopback()) return std::nullopt;
        break;
      case boost::urls::host_type::name:
        if (lowerASCII(u->host()) == "localhost") return std::nullopt;
        break;
      default: break;
    }
  }
  return error("manifest refuzat, adresa nu este HTTPS: " + clipText(url, kMaxQuotedInput));
}

Result<manifest> updater::fetchManifest() {
  using R = Result<manifest>;
  if (Err e = trustedManifestAddress(url_)) return R::fail(*e);
  net::GetRequest req;
  req.url = url_ + "?t=" + std::to_string(unixSeconds(std::chrono::system_clock::now()));
  req.headers = {{"User-Agent", std::string(kName) + "/" + kVersion}};
  req.timeout = settings_.manifestTimeout;
  req.maxBytes = settings_.manifestMaxBytes;
  // A redirect must not bring the manifest in over plain HTTP either.
  req.checkAddress = trustedManifestAddress;
  auto res = net::httpGet(req);
  if (res.err) return R::fail(*res.err);
  if (res.value.status != 200) return R::fail(formatf("HTTP %d", res.value.status));

  auto value = decodeFirstValue(res.value.body, settings_.manifestMaxBytes);
  if (value.err) return R::fail(*value.err);
  manifest m;
  JsonFields f(value.value);
  const JValue* files = nullptr;
  Err e = f.checkObject("manifest");
  if (!e) e = f.text("version", m.Version);
  if (!e) e = f.text("notes", m.Notes);
  if (!e) e = f.object("files", files);
  if (e) return R::fail(*e);
  if (files) {
    for (auto it = files->begin(); it != files->end(); ++it) {
      manifestFile file;
      JsonFields ff(it.value());
      e = ff.checkObject("manifest file");
      if (!e) e = ff.text("url", file.URL);
      if (!e) e = ff.text("sha256", file.SHA256);
      if (!e) e = ff.text("sig", file.Sig);
      if (e) return R::fail(*e);
      m.Files[it.key()] = file;
    }
  }
  if (m.Version.empty()) return R::fail("manifest fără versiune");
  return R::ok(std::move(m));
}

std::string updater::check(bool install) {
  std::lock_guard lock(mu_);
  auto m = fetchManifest();
  if (m.err) {
    std::string status = "verificare eșuată: " + *m.err;
    setStatus(status);
    log_.Printf("update check failed: %v", *m.err);
    return status;
  }
  const std::string& version = m.value.Version;
  if (!newer(version, kVersion)) {
    std::string status = std::string("la zi (") + kVersion + ")";
    publish("", status);
    return status;
  }
  std::string status = "disponibil " + version;
  publish(version, status);
  log_.Printf("update available: %s (running %s)", version, kVersion);
  if (!install) return status;
  if (version == refused_) return status;  // it did not answer after its install: not before a restart
  auto file = m.value.Files.find(kArch);
  if (file == m.value.Files.end()) {
    status = std::string("fără fișier pentru ") + kArch;
    setStatus(status);
    return status;
  }
  Err e = download(file->second.URL, file->second.SHA256);
  if (!e) {
    e = verifySignature(version, file->second);
    if (e) fs::removeFile(exe_ + ".new");
  }
  if (e) {
    status = "descărcare eșuată: " + *e;
    setStatus(status);
    log_.Printf("update download failed: %v", *e);
    return status;
  }
  pending_ = true;
  status = "descărcat " + version + ", se instalează la prima pauză";
  setStatus(status);
  // The install task waits for mu_ until this check has returned.
  {
    std::lock_guard w(waitMu_);
    installTasks_++;
  }
  bool started = sys::startThread([this] {
    applyIfIdle();
    std::lock_guard w(waitMu_);
    installTasks_--;
    waitCv_.notify_all();
  });
  if (!started) {
    std::lock_guard w(waitMu_);
    installTasks_--;  // the loop's next tick tries instead
  }
  return status;
}

Err updater::verifySignature(const std::string& version, const manifestFile& file) {
  if (settings_.updateKey.empty()) {
    log_.Printf("update signature not checked: no key in this build");
    return std::nullopt;
  }
  return checkReleaseSignature(settings_.updateKey, version, kArch, file.SHA256, file.Sig);
}

// ---- download and swap --------------------------------------------------------------

Err updater::download(const std::string& url, const std::string& sha256) {
  if (exe_.empty()) return error("executable path unknown");
  const std::string target = exe_ + ".new";
  crypto::Sha256 hash;
  fs::AppendFile out;
  bool created = false;
  Err fileErr;
  net::GetRequest req;
  req.url = url;
  req.timeout = settings_.downloadTimeout;
  req.maxBytes = settings_.downloadMaxBytes;
  // The file is created only for an answer with status 200: any other leaves an earlier ".new" alone.
  req.onStatus = [&](int status) {
    if (status != 200) return false;
    if (Err e = fs::writeFile(target, "")) {
      fileErr = e;
      return false;
    }
    created = true;
    if (!out.open(target)) {
      fileErr = "open " + target + ": cannot open for writing";
      return false;
    }
    return true;
  };
  req.sink = [&](const char* data, size_t n) {
    hash.update(data, n);
    if (out.write(std::string(data, n))) return true;
    fileErr = "write " + target + ": cannot write";
    return false;
  };
  auto res = net::httpGet(req);
  out.close();
  if (!created) {
    if (fileErr) return fileErr;
    if (res.err) return res.err;
    return formatf("HTTP %d", res.value.status);
  }
  if (fileErr || res.err) {
    fs::removeFile(target);
    return fileErr ? fileErr : res.err;
  }
  auto digest = hash.hexDigest();
  if (digest.err) {
    fs::removeFile(target);
    return digest.err;
  }
  // A digest of another length, empty or malformed, never matches; nor does a file cut short by the cap.
  if (lowerASCII(sha256) != digest.value) {
    fs::removeFile(target);
    return formatf("sha256 diferit (%s)", digest.value.substr(0, 12));
  }
  if (Err e = fs::makeExecutable(target)) {
    fs::removeFile(target);
    return e;
  }
  return std::nullopt;
}

std::vector<std::string> restartArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a != "-autostart" && a != "--autostart") out.push_back(a);
  return out;
}

bool bridgeAnswers(int port) {
  net::GetRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/version";
  req.timeout = std::chrono::milliseconds(700);
  req.maxBytes = 1 << 20;
  auto res = net::httpGet(req);
  if (res.err || res.value.status != 200) return false;
  auto value = decodeFirstValue(res.value.body, req.maxBytes);
  if (value.err) return false;
  std::string name;
  JsonFields f(value.value);
  // The version is not compared: a release may be rebuilt without a new number.
  return !f.checkObject("version") && !f.text("name", name) && name == kName;
}

void updater::applyIfIdle() {
  // Held to the end: a successful restart ends the process with it held.
  std::lock_guard lock(mu_);
  if (!pending_) return;
  // Elapsed time on the monotonic clock: wall-clock changes do not count.
  auto idle = [this] {
    Instant last = lastPrint_ ? lastPrint_() : Instant{};
    return last.zero() || std::chrono::steady_clock::now() - last.mono >= settings_.idleAfterPrint;
  };
  if (!idle()) return;
  const std::string fresh = exe_ + ".new", old = exe_ + ".old";
  if (!fs::isFile(fresh)) {
    pending_ = false;
    return;
  }
  // The receipts' lock for the whole swap: a print written after the idle
  // rule was read would otherwise meet the exit before its reply.
  if (host_.prints) host_.prints->close();
  auto reopen = [this](bool handedOver) {
    if (host_.prints) host_.prints->open(handedOver);
  };
  if (!idle()) {
    reopen(false);
    return;
  }
  fs::removeFile(old);
  // The running executable is only ever renamed, never deleted.
  if (Err e = fs::renameReplace(exe_, old)) {
    reopen(false);
    log_.Printf("update: cannot move running exe: %v", *e);
    return;
  }
  if (Err e = fs::renameReplace(fresh, exe_)) {
    fs::renameReplace(old, exe_);
    reopen(false);
    log_.Printf("update: cannot install new exe: %v", *e);
    return;
  }
  pending_ = false;
  log_.Printf("update installed (%s), restarting", texts().first);
  handOver(fresh, old);
}

void updater::relisten() {
  if (!host_.listenAgain) return;
  Err e;
  // The ended build's connections may hold the port a moment longer.
  for (int attempt = 0; attempt < 16; attempt++) {
    if (!(e = host_.listenAgain())) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  log_.Printf("update: cannot listen again: %v", *e);
  if (settings_.exit) settings_.exit(1);
}

bool updater::newBuildAnswers(const startedBuild& started) {
  auto deadline = std::chrono::steady_clock::now() + settings_.handOverLimit;
  for (;;) {
    if (settings_.answers ? settings_.answers() : bridgeAnswers(host_.port)) return true;
    // A build that has ended will not answer any more.
    if (started.running && !started.running()) return false;
    if (std::chrono::steady_clock::now() + settings_.handOverPoll > deadline) return false;
    std::this_thread::sleep_for(settings_.handOverPoll);
  }
}

void updater::handOver(const std::string& fresh, const std::string& old) {
  const std::string version = texts().first;
  // The port must be free for the new build: no more connections, and those
  // in flight finish first.
  if (host_.stopListening) host_.stopListening();
  if (host_.waitIdle) host_.waitIdle(settings_.drainLimit);
  auto args = restartArguments(settings_.arguments ? settings_.arguments() : std::vector<std::string>{});
  auto started = settings_.start ? settings_.start(exe_, args) : Result<startedBuild>::fail("no way to start a program");
  if (started.err) {
    fs::renameReplace(exe_, fresh);
    fs::renameReplace(old, exe_);
    relisten();
    if (host_.prints) host_.prints->open(false);
    log_.Printf("update: restart failed, rolled back: %v", *started.err);
    return;
  }
  if (newBuildAnswers(started.value)) {
    // Prints that waited for the swap are refused now, and their replies go out before the exit.
    if (host_.prints) host_.prints->open(true);
    if (host_.waitIdle) host_.waitIdle(std::chrono::seconds(5));
    if (settings_.exit) settings_.exit(0);
    return;
  }
  if (started.value.end) started.value.end();
  // Back to the build that runs; the one that did not answer is not kept.
  fs::removeFile(exe_);
  fs::renameReplace(old, exe_);
  refused_ = version;
  relisten();
  if (host_.prints) host_.prints->open(false);
  log_.Printf("update rolled back: %s did not answer", version);
}

void cleanupOld(const std::string& exe, std::chrono::milliseconds pause) {
  if (exe.empty()) return;
  const std::string old = exe + ".old";
  for (int attempt = 1; attempt <= 10; attempt++) {
    if (!fs::removeFile(old, true)) return;
    if (attempt < 10) std::this_thread::sleep_for(pause);
  }
}

}  // namespace qpb
