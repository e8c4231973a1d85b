#include "update.h"

#include "identity.h"

namespace qpb {

updater::updater(std::string url, std::string exe, logger& log, std::function<Instant()> lastPrint)
    : url_(std::move(url)), exe_(std::move(exe)), log_(log), lastPrint_(std::move(lastPrint)) {}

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

// The manifest check, download and swap come with the self-update work.
void updater::loop() {}
std::string updater::check(bool install) {
  std::lock_guard lock(mu_);
  return texts().second;
}
void cleanupOld(const std::string& exe) {}

}  // namespace qpb
