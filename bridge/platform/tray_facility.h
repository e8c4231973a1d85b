#pragma once
// The notification-area icon with its menu. The menu's items and the hand-over
// of clicks to the click loop are portable; the platform side shows the icon,
// opens the menu from the items' current state and reports which one was chosen.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qpb {

class TrayItem {
 public:
  enum class Kind { plain, checkbox, separator };
  TrayItem(int id, Kind kind, std::string title, bool checked) : id_(id), kind_(kind), title_(std::move(title)), checked_(checked) {}

  void disable();
  void setTitle(std::string title);
  // Only these change a check box's mark; choosing the entry does not.
  void check();
  void uncheck();
  bool checked() const;
  bool disabled() const;
  std::string title() const;
  Kind kind() const { return kind_; }
  int id() const { return id_; }

 private:
  const int id_;
  const Kind kind_;
  mutable std::mutex mu_;
  std::string title_;
  bool checked_ = false;
  bool disabled_ = false;
};

// Every operation may be called from any thread.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Shows the icon and handles its messages on the calling thread until the
  // tray quits. onReady runs once on a thread of its own as soon as the icon
  // exists; onExit runs once, after the icon is removed, on quit or at the end
  // of the session.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;
  // Removes the icon and runs onExit.
  virtual void quit() = 0;
  // An icon given as the bytes of an ICO file.
  virtual void setIcon(std::string_view ico) = 0;
  // Cut to the system's limit for notification tips.
  virtual void setTooltip(const std::string& text) = 0;

  TrayItem& addItem(const std::string& title);
  TrayItem& addCheckbox(const std::string& title, bool checked);
  void addSeparator();
  // The items in menu order (separators included).
  std::vector<TrayItem*> items() const;

  // The click loop's side: waits for the next chosen entry; nullptr once the tray has quit.
  TrayItem* waitClick();

 protected:
  // The menu's side: hands the entry to the click loop when it is waiting and
  // drops it otherwise (the loop is still busy with an earlier one). True when delivered.
  bool deliverClick(int id);
  // After quit: waitClick answers nullptr from now on.
  void endClicks();

 private:
  TrayItem& add(TrayItem::Kind kind, const std::string& title, bool checked);

  mutable std::mutex itemsMu_;
  std::vector<std::unique_ptr<TrayItem>> items_;

  std::mutex clickMu_;
  std::condition_variable clickCv_;
  bool waiting_ = false;
  bool ended_ = false;
  TrayItem* chosen_ = nullptr;
};

// Notification tips hold at most 127 UTF-16 units; a longer text is cut to
// that, never inside a character.
inline constexpr size_t kTooltipUnits = 127;
std::string fitTooltip(std::string_view text);

// The platform's tray. Without a notification area (POSIX) run blocks for ever.
std::unique_ptr<TrayFacility> newTrayFacility();

}  // namespace qpb
