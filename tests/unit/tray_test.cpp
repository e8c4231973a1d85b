#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config.h"
#include "icons.h"
#include "identity.h"
#include "logger.h"
#include "platform/tray_facility.h"
#include "server.h"
#include "temp_dir.h"
#include "tray.h"

using namespace qpb;
using qpb::testing::TempDir;

namespace {

constexpr const char* kPos = "Deschide casa (POS) / Kassza megnyitása";
constexpr const char* kFolder = "Deschide folderul bonurilor / Blokk mappa";
constexpr const char* kLog = "Deschide jurnalul / Napló";
constexpr const char* kSettings = "Setări (fișier) / Beállítások";
constexpr const char* kAutostartItem = "Pornire cu Windows / Indítás a Windows-zal";
constexpr const char* kUpdate = "Caută actualizări / Frissítés keresése";
constexpr const char* kQuit = "Ieșire / Kilépés";

// A tray without a screen: records the icon and tooltip, and plays the user
// choosing entries through the same hand-over the real menu uses.
class FakeTray : public TrayFacility {
 public:
  void run(std::function<void()>, std::function<void()>) override {}
  void quit() override {
    quits++;
    endClicks();
  }
  void setIcon(std::string_view ico) override {
    std::lock_guard lock(mu);
    icon = std::string(ico);
  }
  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu);
    tooltip = text;
  }
  TrayItem* find(const std::string& title) {
    for (TrayItem* it : items())
      if (it->title() == title) return it;
    return nullptr;
  }
  // One choice of an entry: true when the click loop took it.
  bool click(const std::string& title) {
    TrayItem* it = find(title);
    return it && deliverClick(it->id());
  }
  // Chooses the entry as soon as the loop waits for a click.
  bool clickWhenReady(const std::string& title) {
    for (int i = 0; i < 5000; i++) {
      if (click(title)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The click loop runs on a thread of the fake's own, ended and joined with it.
  void startLoop(std::function<void()> fn) { loop = std::thread(std::move(fn)); }
  void joinLoop() {
    if (loop.joinable()) loop.join();
  }
  ~FakeTray() override {
    endClicks();
    joinLoop();
  }
  std::string iconNow() {
    std::lock_guard lock(mu);
    return icon;
  }
  std::string tooltipNow() {
    std::lock_guard lock(mu);
    return tooltip;
  }

  std::atomic<int> quits{0};

 private:
  std::thread loop;
  std::mutex mu;
  std::string icon, tooltip;
};

// A gate that a fake action waits behind until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  void pass() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class Tray : public ::testing::Test {
 protected:
  Tray() : log(t / "bridge.log", nullptr), b(cfg, t / "settings.json", log, Instant::now()) {
    actions.openPath = [this](const std::string& target) {
      std::lock_guard lock(recMu);
      opened.push_back(target);
      return Err();
    };
    actions.alert = [this](const std::string& text) {
      std::lock_guard lock(recMu);
      alerts.push_back(text);
    };
    actions.setAutostart = [this](const std::string& exe, bool on) {
      std::lock_guard lock(recMu);
      autostartCalls.push_back({exe, on});
      return outcome;
    };
    actions.checkUpdate = [this] {
      updateChecks++;
      return std::string("no newer version (1.1.1)");
    };
    actions.startTask = [this](std::function<void()> fn) { tray.startLoop(std::move(fn)); };
  }

  void start() { runTray(b, "C:\\apps\\bridge.exe", tray, actions); }
  // Quits through the menu and waits for the click loop to end, so every
  // earlier click has been handled completely.
  void quitAndJoin() {
    ASSERT_TRUE(tray.clickWhenReady(kQuit));
    tray.joinLoop();
  }
  std::string logText() { return fs::readFile(log.path()).value; }

  TempDir t;
  config cfg;
  logger log;
  bridge b;
  FakeTray tray;
  TrayActions actions;

  std::mutex recMu;
  std::vector<std::string> opened, alerts;
  std::vector<std::pair<std::string, bool>> autostartCalls;
  AutostartOutcome outcome;
  std::atomic<int> updateChecks{0};
};

const std::string kV = kVersion;

}  // namespace

TEST_F(Tray, MenuEntriesAndTheMissingFolderState) {
  cfg.Dir = t / "nowhere";
  start();
  struct Row {
    TrayItem::Kind kind;
    std::string title;
    bool disabled, checked;
  } want[] = {
      {TrayItem::Kind::plain, "v" + kV + " · FOLDER NEGĂSIT / MAPPA HIÁNYZIK", true, false},
      {TrayItem::Kind::separator, "", false, false},
      {TrayItem::Kind::plain, kPos, false, false},
      {TrayItem::Kind::plain, kFolder, false, false},
      {TrayItem::Kind::plain, kLog, false, false},
      {TrayItem::Kind::plain, kSettings, false, false},
      {TrayItem::Kind::separator, "", false, false},
      {TrayItem::Kind::checkbox, kAutostartItem, false, false},
      {TrayItem::Kind::plain, kUpdate, false, false},
      {TrayItem::Kind::separator, "", false, false},
      {TrayItem::Kind::plain, kQuit, false, false},
  };
  auto items = tray.items();
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_EQ(items[i]->kind(), want[i].kind) << i;
    EXPECT_EQ(items[i]->title(), want[i].title) << i;
    EXPECT_EQ(items[i]->disabled(), want[i].disabled) << i;
    EXPECT_EQ(items[i]->checked(), want[i].checked) << i;
  }
  EXPECT_EQ(tray.iconNow(), iconFolderMissing());
  EXPECT_EQ(tray.tooltipNow(), "Quintava POS bridge: folderul cash-register-data nu a fost găsit");
  EXPECT_TRUE(b.onState);
  EXPECT_FALSE(tray.click(items[0]->title())) << "the status line is not an action";
  quitAndJoin();
  EXPECT_EQ(tray.quits, 1);
}

TEST_F(Tray, AutostartMarkStartsFromTheMechanismInPlace) {
  b.autostartVia = "startup-folder";
  start();
  EXPECT_TRUE(tray.find(kAutostartItem)->checked());
}

TEST_F(Tray, SettingAFolderFromThePageTurnsTheIconGreen) {
  start();
  ASSERT_EQ(tray.iconNow(), iconFolderMissing());
  // Long enough that the status line shows only its tail.
  std::string folder = t.mkdir("casa de marcat/" + std::string(40, 'd') + "/cash-register-data");
  Request r;
  r.method = "POST";
  r.body = "{\"dir\":" + nlohmann::json(folder).dump() + "}";
  Response w;
  b.configHandler(r, w);
  ASSERT_NE(w.body.find("\"ok\":true"), std::string::npos) << w.body;

  EXPECT_EQ(tray.iconNow(), iconFolderOK());
  ASSERT_GT(folder.size(), 48u);
  EXPECT_EQ(tray.items()[0]->title(), "v" + kV + " · OK · …" + folder.substr(folder.size() - 47));
  EXPECT_EQ(tray.tooltipNow(), "Quintava POS bridge " + kV + " — " + folder);
}

TEST(TrimPath, CutsFromTheFrontAtCharacterBoundaries) {
  std::string p48 = "C:\\" + std::string(45, 'x');
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
  } cases[] = {
      {"", 48, ""},
      {p48, 48, p48},
      {"ab" + p48.substr(1), 48, "…" + p48.substr(1)},  // 49 bytes: two go, the ellipsis comes
      {"abcdef", 4, "…def"},
      // "ș" is two bytes: a cut in its middle moves on to the next character.
      {"aaș\\x", 4, "…\\x"},
      {"abcș", 3, "…ș"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimPath(c.path, c.limit), c.want) << c.path;
}

TEST_F(Tray, EntriesOpenTheirTargets) {
  std::string folder = t.mkdir("data");
  cfg.Dir = folder;
  cfg.PosURL = "https://pos.example/casa";
  start();
  EXPECT_EQ(tray.iconNow(), iconFolderOK());
  for (const char* entry : {kPos, kFolder, kLog, kSettings}) ASSERT_TRUE(tray.clickWhenReady(entry)) << entry;
  ASSERT_TRUE(tray.clickWhenReady(kUpdate));
  // The folder vanishes; the entry then explains where to set it.
  ASSERT_FALSE(fs::removeDir(folder));
  ASSERT_TRUE(tray.clickWhenReady(kFolder));
  quitAndJoin();

  EXPECT_EQ(opened, (std::vector<std::string>{"https://pos.example/casa", folder, t / "bridge.log", t / "settings.json"}));
  EXPECT_EQ(updateChecks, 1);
  EXPECT_EQ(alerts, (std::vector<std::string>{
                        "Actualizare / Frissítés: no newer version (1.1.1)",
                        "Folderul cash-register-data nu a fost găsit.\nCopiați programul lângă Ledgrovax.exe sau "
                        "scrieți calea în " + (t / "settings.json"),
                    }));
  // The icon is refreshed only when the page sets a folder, not by the menu.
  EXPECT_EQ(tray.iconNow(), iconFolderOK());
}

TEST_F(Tray, AutostartToggle) {
  struct Case {
    std::string viaBefore;
    AutostartOutcome outcome;
    bool wish, markAfter;
    std::string logLine;
  } cases[] = {
      {"", {"registry", "registry value set", std::nullopt}, true, true, "autostart (tray, on=true): registry value set"},
      {"registry", {"", "autostart removed", std::nullopt}, false, false, "autostart (tray, on=false): autostart removed"},
      // Switching off while a hand-made shortcut remains: the mark keeps showing what is in place.
      {"startup-folder", {"startup-folder", "", "a shortcut in the Startup folder remains"}, false, true,
       "autostart (tray, on=false): a shortcut in the Startup folder remains"},
      {"", {"", "", "access denied"}, true, false, "autostart (tray, on=true): access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    TempDir d;
    config conf;
    logger lg(d / "bridge.log", nullptr);
    bridge br(conf, d / "settings.json", lg, Instant::now());
    br.autostartVia = c.viaBefore;
    FakeTray ft;
    std::vector<std::string> shown;
    TrayActions a = actions;
    a.alert = [&](const std::string& text) { shown.push_back(text); };
    a.setAutostart = [&](const std::string& exe, bool on) {
      EXPECT_EQ(exe, "C:\\apps\\bridge.exe");
      EXPECT_EQ(on, c.wish);
      return c.outcome;
    };
    a.startTask = [&](std::function<void()> fn) { ft.startLoop(std::move(fn)); };
    runTray(br, "C:\\apps\\bridge.exe", ft, a);
    ASSERT_TRUE(ft.clickWhenReady(kAutostartItem));
    ASSERT_TRUE(ft.clickWhenReady(kQuit));
    ft.joinLoop();

    EXPECT_EQ(ft.find(kAutostartItem)->checked(), c.markAfter);
    EXPECT_EQ(br.autostartVia, c.outcome.mechanism);
    auto saved = loadConfig(d / "settings.json");
    ASSERT_FALSE(saved.err);
    EXPECT_EQ(saved.value.Autostart, std::optional<bool>(c.wish)) << "the wish is stored even when it failed";
    EXPECT_NE(fs::readFile(lg.path()).value.find(c.logLine + "\n"), std::string::npos);
    if (c.outcome.err) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Pornirea cu Windows nu a putut fi schimbată.\nA Windows-zal való indítást nem sikerült "
                          "átállítani.\n\n" + *c.outcome.err);
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(Tray, ClicksWhileBusyAreDropped) {
  // Busy in the update check (it may be downloading), then with its message box open.
  for (bool inMessageBox : {false, true}) {
    SCOPED_TRACE(inMessageBox ? "message box open" : "update check running");
    Gate gate;
    FakeTray ft;
    // Opens the gate even when an assertion ends the case early, so the loop can be joined.
    struct Opener {
      Gate& g;
      ~Opener() { g.release(); }
    } opener{gate};
    TrayActions a = actions;
    if (inMessageBox) a.alert = [&](const std::string&) { gate.pass(); };
    else a.checkUpdate = [&] {
      gate.pass();
      return std::string("checked");
    };
    a.startTask = [&](std::function<void()> fn) { ft.startLoop(std::move(fn)); };
    runTray(b, "C:\\apps\\bridge.exe", ft, a);
    ASSERT_TRUE(ft.clickWhenReady(kUpdate));
    gate.waitEntered();
    EXPECT_FALSE(ft.click(kQuit));
    EXPECT_FALSE(ft.click(kPos));
    gate.release();
    ASSERT_TRUE(ft.clickWhenReady(kQuit)) << "a later click is taken";
    ft.joinLoop();
    EXPECT_EQ(ft.quits, 1);
    b.onState = nullptr;
  }
  EXPECT_TRUE(opened.empty());
}

TEST(TrayTooltip, CutToTheNotificationLimitAtCharacterBoundaries) {
  std::string a127(127, 'a');
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Quintava POS bridge 1.1.1", "Quintava POS bridge 1.1.1"},
      {a127, a127},
      {a127 + "b", a127},
      // Two-byte letters count one unit each.
      {std::string(126, 'a') + "ăș", std::string(126, 'a') + "ă"},
      // A character beyond the first plane needs two units: it does not fit in the last one.
      {std::string(126, 'a') + "\xF0\x9F\x93\x81", std::string(126, 'a')},
      {std::string(125, 'a') + "\xF0\x9F\x93\x81" + "b", std::string(125, 'a') + "\xF0\x9F\x93\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(fitTooltip(c.text), c.want) << c.text;
}
