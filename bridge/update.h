#pragma once
// Self-update: the manifest check and its schedule, the verified download,
// the swap of the executable at an idle moment and the clean-up at start.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "errors.h"
#include "logger.h"
#include "timeutil.h"

namespace qpb {

class updater {
 public:
  updater(std::string url, std::string exe, logger& log, std::function<Instant()> lastPrint);

  // Runs for the life of the process: a check 30 s after start, then every
  // 6 hours, with a waiting installation retried every 5 minutes.
  void loop();
  // One check; waits while another check or an install attempt runs.
  std::string check(bool install);
  // The newer version found and the last status, both from one moment; never waits for a check.
  std::pair<std::string, std::string> texts() const;

 private:
  friend struct UpdaterTestAccess;
  void publish(const std::string& available, const std::string& status);

  std::mutex mu_;  // held for a whole check or install attempt
  std::string url_;
  std::string exe_;
  logger& log_;
  std::function<Instant()> lastPrint_;
  mutable std::mutex textMu_;  // guards the two texts only, never held for long
  std::string available_;
  std::string status_;
  std::atomic<bool> pending_{false};
};

std::unique_ptr<updater> newUpdater(const std::string& url, const std::string& exe, logger& log,
                                    std::function<Instant()> lastPrint);

// Deletes the executable replaced by the last update (exe + ".old"), retrying while it is locked.
void cleanupOld(const std::string& exe);

}  // namespace qpb
