#include "tray.h"

#include <mutex>

#include "icons.h"
#include "identity.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/sys.h"
#include "platform/tray_facility.h"
#include "server.h"
#include "update.h"

namespace qpb {

namespace {

constexpr const char* kOpenPos = "Deschide casa (POS) / Kassza megnyitása";
constexpr const char* kOpenFolder = "Deschide folderul bonurilor / Blokk mappa";
constexpr const char* kOpenLog = "Deschide jurnalul / Napló";
constexpr const char* kOpenSettings = "Setări (fișier) / Beállítások";
constexpr const char* kAutostart = "Pornire cu Windows / Indítás a Windows-zal";
constexpr const char* kCheckUpdate = "Caută actualizări / Frissítés keresése";
constexpr const char* kQuit = "Ieșire / Kilépés";

// Icon, status line and tooltip from the folder state.
void refreshState(bridge& b, TrayFacility& tray, TrayItem& status) {
  std::string d = b.dir();
  if (fs::isDir(d)) {
    tray.setIcon(iconFolderOK());
    status.setTitle(std::string("v") + kVersion + " · OK · " + trimPath(d, 48));
    tray.setTooltip(std::string(kDisplayName) + " " + kVersion + " — " + d);
  } else {
    tray.setIcon(iconFolderMissing());
    status.setTitle(std::string("v") + kVersion + " · FOLDER NEGĂSIT / MAPPA HIÁNYZIK");
    tray.setTooltip("Quintava POS bridge: folderul cash-register-data nu a fost găsit");
  }
}

void toggleAutostart(bridge& b, const std::string& exe, TrayItem& item, const TrayActions& act) {
  bool wish = !item.checked();
  AutostartOutcome out = act.setAutostart(exe, wish);
  if (out.err) {
    b.log.Printf("autostart (tray, on=%v): %v", wish, *out.err);
    act.alert(
        "Pornirea cu Windows nu a putut fi schimbată.\nA Windows-zal való indítást nem sikerült átállítani.\n\n" +
        *out.err);
  } else {
    b.log.Printf("autostart (tray, on=%v): %s", wish, out.description);
  }
  // The mark shows what is in place, not the wish.
  if (out.mechanism.empty()) item.uncheck();
  else item.check();
  {
    std::unique_lock lock(b.mu);
    b.autostartVia = out.mechanism;
    b.cfg.Autostart = wish;
  }
  b.saveSettings();
}

// The entries that act when chosen.
struct Menu {
  TrayItem *openPos, *openFolder, *openLog, *openSettings, *autostart, *checkUpdate, *quit;
};

void clickLoop(bridge& b, const std::string& exe, TrayFacility& tray, const Menu& m, const TrayActions& act) {
  while (TrayItem* item = tray.waitClick()) {
    if (item == m.openPos) {
      std::string url;
      {
        std::shared_lock lock(b.mu);
        url = b.cfg.posURL();
      }
      act.openPath(url);
    } else if (item == m.openFolder) {
      std::string d = b.dir();
      if (fs::isDir(d)) {
        act.openPath(d);
      } else {
        act.alert(
            "Folderul cash-register-data nu a fost găsit.\nCopiați programul lângă Ledgrovax.exe sau scrieți calea în " +
            b.cfgPath);
      }
    } else if (item == m.openLog) {
      // The file the log is written to, also when -config moved the settings elsewhere.
      act.openPath(b.log.path());
    } else if (item == m.openSettings) {
      act.openPath(b.cfgPath);
    } else if (item == m.autostart) {
      toggleAutostart(b, exe, *item, act);
    } else if (item == m.checkUpdate) {
      act.alert("Actualizare / Frissítés: " + act.checkUpdate());
    } else if (item == m.quit) {
      tray.quit();
      return;
    }
  }
}

}  // namespace

std::string trimPath(std::string_view path, size_t limit) {
  if (path.size() <= limit) return std::string(path);
  size_t start = path.size() - (limit > 0 ? limit - 1 : 0);
  // Never start inside a character: skip UTF-8 continuation bytes.
  while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) start++;
  return "…" + std::string(path.substr(start));
}

TrayActions defaultTrayActions(bridge& b) {
  TrayActions a;
  a.openPath = [](const std::string& target) { return shell::openPath(target); };
  a.alert = [](const std::string& text) { sys::alert(kDisplayName, text); };
  a.setAutostart = [](const std::string& exe, bool on) { return setAutostart(exe, on); };
  a.checkUpdate = [&b] { return b.up->check(true); };
  // Message boxes and the shell's open run on this thread: give it a full stack.
  a.startTask = [](std::function<void()> fn) { sys::startThread(std::move(fn), 1 << 20); };
  return a;
}

void runTray(bridge& b, const std::string& exe, TrayFacility& tray, TrayActions actions) {
  tray.setTooltip(std::string(kDisplayName) + " " + kVersion);
  TrayItem& status = tray.addItem("");
  status.disable();
  tray.addSeparator();
  Menu m;
  m.openPos = &tray.addItem(kOpenPos);
  m.openFolder = &tray.addItem(kOpenFolder);
  m.openLog = &tray.addItem(kOpenLog);
  m.openSettings = &tray.addItem(kOpenSettings);
  tray.addSeparator();
  bool autostartOn;
  {
    std::shared_lock lock(b.mu);
    autostartOn = !b.autostartVia.empty();
  }
  m.autostart = &tray.addCheckbox(kAutostart, autostartOn);
  m.checkUpdate = &tray.addItem(kCheckUpdate);
  tray.addSeparator();
  m.quit = &tray.addItem(kQuit);

  auto refresh = [&b, &tray, &status] { refreshState(b, tray, status); };
  {
    std::unique_lock lock(b.mu);
    b.onState = refresh;
  }
  refresh();
  actions.startTask([&b, exe, &tray, m, actions] { clickLoop(b, exe, tray, m, actions); });
}

void runTrayHook(bridge& b, const std::string& exe, std::function<void()> shutdown) {
  // Lives until the process ends: the click loop and the refresh hold it.
  TrayFacility* tray = newTrayFacility().release();
  tray->run([&b, exe, tray] { runTray(b, exe, *tray, defaultTrayActions(b)); }, std::move(shutdown));
  sys::exitProcess(0);
}

}  // namespace qpb
