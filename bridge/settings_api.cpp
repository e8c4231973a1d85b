// The health and settings endpoints, and the two settings the POS page may change.
#include <chrono>
#include <mutex>
#include <optional>

#include "identity.h"
#include "json_in.h"
#include "path.h"
#include "platform/fs.h"
#include "server.h"
#include "text.h"
#include "update.h"

namespace qpb {

namespace {

constexpr size_t kConfigBodyLimit = 65536;
constexpr const char* kBadConfigBody = "body must be {\"dir\":\"...\"} or {\"cardTerminal\":true|false}";

JsonReply failure(const std::string& message) { return JsonReply().set("ok", false).set("error", message); }

// The body of POST /config; a member that is absent or null is not given.
struct ConfigRequest {
  std::optional<std::string> dir;
  std::optional<bool> cardTerminal;
};

Result<ConfigRequest> readConfigRequest(const std::string& body) {
  auto v = decodeFirstValue(body, kConfigBodyLimit);
  if (v.err) return Result<ConfigRequest>::fail(*v.err);
  JsonFields f(v.value);
  ConfigRequest req;
  std::string dir;
  bool card = false;
  Err e;
  if ((e = f.checkObject("config request")) || (e = f.text("dir", dir)) || (e = f.flag("cardTerminal", card)))
    return Result<ConfigRequest>::fail(*e);
  if (f.has("dir")) req.dir = dir;
  if (f.has("cardTerminal")) req.cardTerminal = card;
  return Result<ConfigRequest>::ok(std::move(req));
}

}  // namespace

void bridge::health(const Request&, Response& w) {
  std::string d, source, via;
  int port;
  bool cardTerminal, wanted, known;
  Instant last;
  {
    std::shared_lock lock(mu);
    d = cfg.Dir;
    source = cfg.DirSource;
    port = cfg.Port;
    cardTerminal = cfg.CardTerminal;
    wanted = cfg.autostart();
    last = lastPrint;
    via = autostartVia;
    known = autostartKnown;
  }
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started.mono);
  auto [available, status] = up->texts();

  JsonReply reply;
  reply.set("ok", true)
      .set("name", kName)
      .set("version", kVersion)
      .set("dir", d)
      .set("dirExists", fs::isDir(d))
      .set("dirSource", source)
      .set("port", port)
      .set("cardTerminal", cardTerminal)
      .set("uptime", static_cast<long long>(uptime.count()))
      .set("update", nlohmann::json{{"available", available}, {"status", status}});
  if (!last.zero()) reply.set("lastPrint", rfc3339Local(last.wall));
  if (known) reply.set("autostart", via).set("autostartWanted", wanted);
  writeJSON(w, reply);
}

void bridge::configHandler(const Request& r, Response& w) {
  if (r.method == "GET") {
    // Small enough to build and write while the settings cannot change.
    std::shared_lock lock(mu);
    writeJSON(w, JsonReply()
                     .set("ok", true)
                     .set("autostart", !autostartVia.empty())
                     .setRaw("config", encodeConfigCompact(cfg))
                     .set("configFile", cfgPath)
                     .set("dirExists", fs::isDir(cfg.Dir)));
    return;
  }
  if (r.method != "POST") {
    plainError(w, 405, "GET or POST");
    return;
  }

  auto req = readConfigRequest(r.body);
  if (req.err || (!req.value.dir && !req.value.cardTerminal)) {
    writeJSON(w, failure(kBadConfigBody));
    return;
  }

  JsonReply reply;
  if (req.value.dir) {
    std::string trimmed = trimSpace(*req.value.dir);
    // Cleaned by the platform's own rules (on Windows forward slashes become
    // backslashes). A blank or relative text would make the working folder the
    // data folder, where the driver never looks, so it counts as a missing folder.
    std::string clean = trimmed.empty() ? "" : cleanPath(trimmed);
    if (!isFolderPathUsable(clean) || !fs::isDir(clean)) {
      writeJSON(w, failure("folderul nu există: " + clean));
      return;
    }
    setDir(clean, "set from POS page");
    reply.set("dir", clean);
  }
  if (req.value.cardTerminal) {
    setCardTerminal(*req.value.cardTerminal);
    reply.set("cardTerminal", *req.value.cardTerminal);
  }
  writeJSON(w, reply.set("ok", true));
}

void bridge::updateCheck(const Request& r, Response& w) {
  std::string status = up->check(r.method == "POST");
  std::string available = up->texts().first;
  writeJSON(w, JsonReply().set("ok", true).set("status", status).set("available", available));
}

void bridge::setDir(const std::string& path, const std::string& source) {
  std::function<void()> refresh;
  {
    std::unique_lock lock(mu);
    cfg.Dir = path;
    cfg.DirSource = source;
    refresh = onState;
  }
  saveSettings();
  log.Printf("folder set to %s (%s)", path, source);
  if (refresh) refresh();
}

void bridge::setCardTerminal(bool value) {
  {
    std::unique_lock lock(mu);
    cfg.CardTerminal = value;
  }
  saveSettings();
  log.Printf("card terminal through Tallyport: %v (set from POS page)", value);
}

void bridge::saveSettings() {
  // The copy is taken after the save lock: a save that waited behind another
  // writes what is newest then, never an older copy of its caller's.
  std::lock_guard saving(saveMu_);
  config copy;
  {
    std::shared_lock lock(mu);
    copy = cfg;
  }
  if (Err e = saveConfig(cfgPath, copy, &log)) log.Printf("cannot save config: %v", *e);
}

}  // namespace qpb
