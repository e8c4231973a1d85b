#include "platform/tray_facility.h"

#include "text.h"

namespace qpb {

void TrayItem::disable() {
  std::lock_guard lock(mu_);
  disabled_ = true;
}

void TrayItem::setTitle(std::string title) {
  std::lock_guard lock(mu_);
  title_ = std::move(title);
}

void TrayItem::check() {
  std::lock_guard lock(mu_);
  checked_ = true;
}

void TrayItem::uncheck() {
  std::lock_guard lock(mu_);
  checked_ = false;
}

bool TrayItem::checked() const {
  std::lock_guard lock(mu_);
  return checked_;
}

bool TrayItem::disabled() const {
  std::lock_guard lock(mu_);
  return disabled_;
}

std::string TrayItem::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

TrayItem& TrayFacility::add(TrayItem::Kind kind, const std::string& title, bool checked) {
  std::lock_guard lock(itemsMu_);
  // Ids start at 1: a menu that returns 0 reports that nothing was chosen.
  items_.push_back(std::make_unique<TrayItem>(static_cast<int>(items_.size()) + 1, kind, title, checked));
  return *items_.back();
}

TrayItem& TrayFacility::addItem(const std::string& title) { return add(TrayItem::Kind::plain, title, false); }

TrayItem& TrayFacility::addCheckbox(const std::string& title, bool checked) {
  return add(TrayItem::Kind::checkbox, title, checked);
}

void TrayFacility::addSeparator() { add(TrayItem::Kind::separator, "", false); }

std::vector<TrayItem*> TrayFacility::items() const {
  std::lock_guard lock(itemsMu_);
  std::vector<TrayItem*> out;
  for (const auto& it : items_) out.push_back(it.get());
  return out;
}

TrayItem* TrayFacility::waitClick() {
  std::unique_lock lock(clickMu_);
  if (ended_) return nullptr;
  waiting_ = true;
  clickCv_.wait(lock, [&] { return chosen_ != nullptr || ended_; });
  waiting_ = false;
  TrayItem* item = chosen_;
  chosen_ = nullptr;
  return ended_ ? nullptr : item;
}

bool TrayFacility::deliverClick(int id) {
  TrayItem* item = nullptr;
  for (TrayItem* it : items())
    if (it->id() == id && it->kind() != TrayItem::Kind::separator && !it->disabled()) item = it;
  if (!item) return false;
  std::lock_guard lock(clickMu_);
  if (!waiting_ || chosen_ || ended_) return false;
  chosen_ = item;
  clickCv_.notify_all();
  return true;
}

std::string fitTooltip(std::string_view text) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    size_t len;
    bool ok;
    char32_t r = decodeRune(text, i, len, ok);
    size_t need = r > 0xFFFF ? 2 : 1;  // characters beyond the first plane take a surrogate pair
    if (units + need > kTooltipUnits) break;
    units += need;
    i += len;
  }
  return std::string(text.substr(0, i));
}

void TrayFacility::endClicks() {
  std::lock_guard lock(clickMu_);
  ended_ = true;
  clickCv_.notify_all();
}

}  // namespace qpb
