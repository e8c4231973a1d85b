#pragma once
// Self-update: the manifest check and its schedule, the verified download,
// the swap of the executable at an idle moment and the clean-up at start.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "logger.h"
#include "print_gate.h"
#include "timeutil.h"

namespace qpb {

// One executable named by the manifest.
struct manifestFile {
  std::string URL;     // "url"
  std::string SHA256;  // "sha256"
  std::string Sig;     // "sig": base64 of the release signature, optional
};

// The update manifest published by the maker.
struct manifest {
  std::string Version;                         // "version", required
  std::string Notes;                           // "notes", read and not used
  std::map<std::string, manifestFile> Files;  // "files", keyed by processor architecture
};

// The new build once started: whether it still runs, and a way to end it.
struct startedBuild {
  std::function<bool()> running;
  std::function<void()> end;  // ends it and waits until it has ended
};

// The running service as the swap sees it; start-up links it to the HTTP
// server and the receipts' lock. Empty parts are skipped.
struct swapHost {
  int port = 0;  // where the new build must answer
  std::function<void()> stopListening;
  std::function<Err()> listenAgain;
  std::function<bool(std::chrono::milliseconds)> waitIdle;
  printGate* prints = nullptr;
};

// The schedule, time limits and byte caps of the updater, and the restart.
// The program runs with these values; tests shorten them.
struct updaterSettings {
  std::chrono::milliseconds firstCheck = std::chrono::seconds(30);
  std::chrono::milliseconds tick = std::chrono::minutes(5);  // retry of a waiting installation
  int ticksPerCheck = 72;                                     // 72 x 5 minutes: a check every 6 hours
  std::chrono::milliseconds idleAfterPrint = std::chrono::seconds(180);
  std::chrono::milliseconds manifestTimeout = std::chrono::seconds(20);
  size_t manifestMaxBytes = 1 << 20;
  std::chrono::milliseconds downloadTimeout = std::chrono::seconds(300);
  size_t downloadMaxBytes = size_t(64) << 20;
  // This process's arguments after the program name.
  std::function<std::vector<std::string>()> arguments;
  // Starts the new build without waiting for it (an error when it cannot start).
  std::function<Result<startedBuild>(const std::string& exe, const std::vector<std::string>& args)> start;
  // How long the new build has to answer GET /version on the port, and how
  // often it is asked; answers() asks once (empty: the real request).
  std::chrono::milliseconds handOverLimit = std::chrono::seconds(30);
  std::chrono::milliseconds handOverPoll = std::chrono::milliseconds(250);
  std::function<bool()> answers;
  // How long requests in flight may take to finish around the hand-over.
  std::chrono::milliseconds drainLimit = std::chrono::seconds(20);
  // The release key (raw P-256 point); empty: signatures are not checked.
  std::string updateKey;
  // Ends this process at once with the status, without the orderly shutdown.
  std::function<void(int status)> exit;
};

// The platform's own arguments, process start and exit.
updaterSettings defaultUpdaterSettings();

class updater {
 public:
  updater(std::string url, std::string exe, logger& log, std::function<Instant()> lastPrint,
          updaterSettings settings = defaultUpdaterSettings());
  // Waits for the install tasks this updater started (the program's updater lives for ever).
  ~updater();

  // Runs for the life of the process: a check 30 s after start, then every
  // 6 hours, with a waiting installation retried every 5 minutes.
  void loop();
  // Ends loop() at its next pause.
  void stop();
  // One check; waits while another check or an install attempt runs.
  std::string check(bool install);
  // The newer version found and the last status, both from one moment; never waits for a check.
  std::pair<std::string, std::string> texts() const;

  Result<manifest> fetchManifest();
  // Downloads url beside the executable as ".new" and keeps it only when its
  // SHA-256 equals sha256. Called with mu_ held.
  Err download(const std::string& url, const std::string& sha256);
  // Installs the waiting ".new" build and restarts when the bridge is idle.
  void applyIfIdle();
  bool pending() const { return pending_; }
  // Links the swap to the running service (before the loop starts).
  void attach(swapHost host) { host_ = std::move(host); }

 private:
  friend struct UpdaterTestAccess;
  void publish(const std::string& available, const std::string& status);
  void setStatus(const std::string& status);  // keeps `available`
  bool pause(std::chrono::milliseconds d);     // false when stopped
  // The release signature of a verified download; logs when this build has no key.
  Err verifySignature(const std::string& version, const manifestFile& file);
  // After the new build was moved in: starts it and waits for it to answer;
  // puts everything back when it does not. Returns only after a rollback.
  void handOver(const std::string& fresh, const std::string& old);
  bool newBuildAnswers(const startedBuild& started);
  void relisten();

  std::mutex mu_;  // held for a whole check or install attempt
  std::string url_;
  std::string exe_;
  logger& log_;
  std::function<Instant()> lastPrint_;
  updaterSettings settings_;
  mutable std::mutex textMu_;  // guards the two texts only, never held for long
  std::string available_;
  std::string status_;
  std::atomic<bool> pending_{false};
  swapHost host_;
  std::string refused_;  // a version that did not answer: not installed again before a restart

  std::mutex waitMu_;  // the loop's pauses, stop() and the count of install tasks
  std::condition_variable waitCv_;
  bool stopped_ = false;
  int installTasks_ = 0;
};

std::unique_ptr<updater> newUpdater(const std::string& url, const std::string& exe, logger& log,
                                    std::function<Instant()> lastPrint);

// The three numbers of a version text ("v1.2.3-beta" -> 1, 2, 3).
std::array<int, 3> parts(const std::string& v);
// True when version a is newer than version b.
bool newer(const std::string& a, const std::string& b);
// True when GET /version on 127.0.0.1:port answers 200 with this program's name.
bool bridgeAnswers(int port);
// The arguments for the restarted program: every "-autostart" and "--autostart" left out.
std::vector<std::string> restartArguments(const std::vector<std::string>& args);
// The manifest must come over HTTPS, or plain HTTP from this machine
// (127.0.0.0/8, ::1, localhost); an error for any other plain-HTTP address.
Err trustedManifestAddress(const std::string& url);

// Deletes the executable replaced by the last update (exe + ".old"), retrying
// while it is locked: up to 10 attempts, `pause` apart.
void cleanupOld(const std::string& exe, std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace qpb
