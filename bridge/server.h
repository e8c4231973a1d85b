#pragma once
// The bridge record (the one shared state of the running service), the route
// table, the origin policy with the CORS wrapper, and the reply conventions.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "config.h"
#include "http.h"
#include "json_out.h"
#include "logger.h"
#include "print_gate.h"
#include "timeutil.h"

namespace qpb {

class updater;

// Every JSON reply: content type, no caching, compact JSON and a line feed, status 200.
void writeJSON(Response& w, const std::string& encoded);
void writeJSON(Response& w, const JsonReply& reply);

// Reads a JSON request body through a byte limit (the body rule).
struct BodyValue;

struct bridge {
  // Guards the fields that change while the service runs and the settings
  // fields changed in place (Dir, DirSource, CardTerminal, Autostart). Not re-entrant.
  mutable std::shared_mutex mu;
  config& cfg;
  std::string cfgPath;
  logger& log;
  updater* up = nullptr;
  Instant lastPrint;  // zero until the first accepted receipt
  printGate prints;   // the receipts' write lock, also held by the swap of the executable
  Instant started;
  std::function<void()> onState;  // the tray's refresh; called with the lock released
  std::string autostartVia;       // "registry", "startup-folder" or empty
  bool autostartKnown = false;

  bridge(config& c, std::string cfgPath, logger& log, Instant started)
      : cfg(c), cfgPath(std::move(cfgPath)), log(log), started(started) {}

  // The request handler of the service: the route table, each route behind cors.
  Handler routes();
  Handler cors(Handler h);
  // The CORS headers of cors, on a reply made elsewhere (the server's own
  // refusals, redirects), when the request's origin is allowed.
  void addCorsHeaders(const Request& r, Response& w) const;
  bool originAllowed(const std::string& origin) const;

  std::string dir() const;
  bool dirOK() const;
  Instant lastPrintAt() const;

  // Endpoints.
  void versionInfo(const Request& r, Response& w);
  void rootPage(const Request& r, Response& w);
  void print(const Request& r, Response& w);
  void status(const Request& r, Response& w);
  void health(const Request& r, Response& w);
  void configHandler(const Request& r, Response& w);
  void updateCheck(const Request& r, Response& w);

  void setDir(const std::string& path, const std::string& source);
  void setCardTerminal(bool value);
  // Saves the settings as they are when the save begins, one save at a time, so
  // that the last save always writes the newest state; logs a failure. Called
  // with `mu` released.
  void saveSettings();

 private:
  std::mutex saveMu_;  // taken before `mu`, never while holding it
};

// The clean form of a request path: "." and ".." resolved, doubled slashes
// collapsed, a trailing slash kept.
std::string cleanRequestPath(const std::string& p);
// The host name of an origin ("http://[::1]:80" -> "::1"), lower case.
std::string originHost(const std::string& origin);
// True for a Host header naming a loopback host (127.0.0.1, localhost, [::1]), with or without a port.
bool hostAllowed(const std::string& host);

}  // namespace qpb
