// The health and settings endpoints called directly on a bridge record.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "config.h"
#include "identity.h"
#include "local_server.h"
#include "json_out.h"
#include "logger.h"
#include "path.h"
#include "server.h"
#include "temp_dir.h"
#include "update.h"

using namespace qpb;
using qpb::testing::fixedFiles;
using qpb::testing::LocalServer;
using qpb::testing::TempDir;
using nlohmann::ordered_json;

namespace {

class Settings : public ::testing::Test {
 protected:
  Settings()
      : log(t / "bridge.log", nullptr),
        b(cfg, t / "quintava-pos-bridge.json", log, Instant::now()),
        up(newUpdater("http://127.0.0.1:1/latest.json", t / "bridge.exe", log, [this] { return b.lastPrintAt(); })) {
    b.up = up.get();
  }

  Response call(void (bridge::*handler)(const Request&, Response&), const std::string& method,
                const std::string& body = "") {
    Request r;
    r.method = method;
    r.body = body;
    Response w;
    (b.*handler)(r, w);
    return w;
  }
  ordered_json health() { return ordered_json::parse(call(&bridge::health, "GET").body); }
  std::string post(const std::string& body) { return call(&bridge::configHandler, "POST", body).body; }
  std::string settingsFile() { return fs::readFile(b.cfgPath).value; }
  std::string logText() { return fs::readFile(log.path()).value; }

  TempDir t;
  config cfg;
  logger log;
  bridge b;
  std::unique_ptr<updater> up;
};

std::vector<std::string> keysOf(const ordered_json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

TEST_F(Settings, HealthKeysOmissionsAndValues) {
  cfg.Dir = t / "missing";
  cfg.DirSource = "folder search";
  cfg.Port = 7799;
  auto h = health();
  // Before start-up has dealt with autostart and before the first receipt.
  EXPECT_EQ(keysOf(h), (std::vector<std::string>{"cardTerminal", "dir", "dirExists", "dirSource", "name", "ok", "port",
                                                 "update", "uptime", "version"}));
  EXPECT_EQ(h["cardTerminal"], false);
  EXPECT_EQ(h["dir"], t / "missing");
  EXPECT_EQ(h["dirExists"], false);
  EXPECT_EQ(h["dirSource"], "folder search");
  EXPECT_EQ(h["name"], "quintava-pos-bridge");
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["port"], 7799);
  EXPECT_EQ(h["update"].dump(), R"({"available":"","status":""})");
  EXPECT_EQ(h["version"], kVersion);

  {
    std::unique_lock lock(b.mu);
    b.autostartKnown = true;
    b.autostartVia = "";
    cfg.Dir = t.mkdir("data");
    cfg.CardTerminal = true;
    b.lastPrint = Instant::now();
  }
  h = health();
  EXPECT_EQ(keysOf(h), (std::vector<std::string>{"autostart", "autostartWanted", "cardTerminal", "dir", "dirExists",
                                                 "dirSource", "lastPrint", "name", "ok", "port", "update", "uptime",
                                                 "version"}));
  EXPECT_EQ(h["autostart"], "");
  EXPECT_EQ(h["autostartWanted"], true) << "no autostart key in the settings means yes";
  EXPECT_EQ(h["dirExists"], true);
  EXPECT_EQ(h["cardTerminal"], true);
  std::string lp = h["lastPrint"];
  EXPECT_TRUE(std::regex_match(lp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << lp;

  {
    std::unique_lock lock(b.mu);
    b.autostartVia = "startup-folder";
    cfg.Autostart = false;
  }
  h = health();
  EXPECT_EQ(h["autostart"], "startup-folder");
  EXPECT_EQ(h["autostartWanted"], false);
}

TEST_F(Settings, UptimeCountsWholeSecondsOnTheMonotonicClock) {
  // The wall clock was set back an hour since the start: the uptime ignores it.
  b.started = {std::chrono::system_clock::now() + std::chrono::hours(1),
               std::chrono::steady_clock::now() - std::chrono::milliseconds(5900)};
  auto h = health();
  ASSERT_TRUE(h["uptime"].is_number_integer()) << h.dump();
  EXPECT_GE(h["uptime"].get<int>(), 5);
  EXPECT_LE(h["uptime"].get<int>(), 6);
}

TEST_F(Settings, ConfigGetShowsTheSettingsRecordInFileOrder) {
  cfg.Dir = t.mkdir("data");
  cfg.DirSource = "next to exe";
  cfg.Autostart = false;
  cfg.CardTerminal = true;
  b.autostartVia = "registry";
  Response w = call(&bridge::configHandler, "GET");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body, "{\"autostart\":true,\"config\":{\"dir\":" + jsonString(cfg.Dir) +
                        ",\"dir_source\":\"next to exe\",\"port\":7788,\"autostart\":false,\"card_terminal\":true},"
                        "\"configFile\":" + jsonString(b.cfgPath) + ",\"dirExists\":true,\"ok\":true}\n");

  b.autostartVia = "";
  cfg.Dir = t / "gone";
  auto o = ordered_json::parse(call(&bridge::configHandler, "GET").body);
  EXPECT_EQ(o["autostart"], false);
  EXPECT_EQ(o["dirExists"], false);

  Response put = call(&bridge::configHandler, "PUT");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, "GET or POST\n");
}

TEST_F(Settings, ConfigPostRefusals) {
  const std::string bad = R"({"error":"body must be {\"dir\":\"...\"} or {\"cardTerminal\":true|false}","ok":false})"
                          "\n";
  std::string missing = t / "no such folder";
  struct Case {
    std::string body, reply;
  } cases[] = {
      {"", bad},
      {"{}", bad},
      {"not json", bad},
      {"[true]", bad},
      {R"({"dir":null})", bad},
      {R"({"dir":null,"cardTerminal":null})", bad},
      {R"({"cardTerminal":"true"})", bad},
      {R"({"dir":7})", bad},
      {R"({"unknown":1})", bad},
      {"{\"dir\":" + jsonString(missing) + ",\"cardTerminal\":true}",
       "{\"error\":" + jsonString("folderul nu există: " + missing) + ",\"ok\":false}\n"},
      // Blank is no folder: it must not become the working folder.
      {R"({"dir":"  "})", "{\"error\":\"folderul nu există: \",\"ok\":false}\n"},
  };
  cfg.Dir = "before";
  for (const auto& c : cases) {
    EXPECT_EQ(post(c.body), c.reply) << c.body;
    EXPECT_EQ(cfg.Dir, "before");
    EXPECT_FALSE(cfg.CardTerminal) << "nothing changes, not even cardTerminal";
  }
  EXPECT_FALSE(fs::exists(b.cfgPath));
  EXPECT_EQ(logText(), "");
}

// Existing folders that cannot be the data folder: relative ones follow the
// working folder, and on Windows "data. ." opens "data" while every write
// into the name as given fails. They get the missing-folder reply.
TEST_F(Settings, ConfigPostRefusesFoldersThatAreNotWhereTheyLook) {
  std::string data = t.mkdir("data");
  std::string nul = data + std::string(1, '\0') + "x";
  struct Case { std::string dir, shown; } cases[] = {
      {".", "."},
      {"..", ".."},
      {nul, nul},
#ifdef _WIN32
      {"C:", "C:."},
      {data.substr(2), data.substr(2)},  // the drive left out: "\\...\\data"
      {t.path() + "\\sub\\..\\data. .", data + ". ."},
#endif
  };
  cfg.Dir = "before";
  for (const auto& c : cases) {
    EXPECT_EQ(post("{\"dir\":" + jsonString(c.dir) + ",\"cardTerminal\":true}"),
              "{\"error\":" + jsonString("folderul nu există: " + c.shown) + ",\"ok\":false}\n")
        << jsonString(c.dir);
    EXPECT_EQ(cfg.Dir, "before");
    EXPECT_FALSE(cfg.CardTerminal);
  }
  EXPECT_FALSE(fs::exists(b.cfgPath));
}

TEST_F(Settings, ConfigPostCleansTheFolderSavesAndLogsInOrder) {
  std::string data = t.mkdir("data");
  // Blanks around, doubled and forward separators, "." and a trailing separator.
  std::string given = " \t" + t.path() + "//./data/ ";
  std::string reply = post("{\"DIR\":" + jsonString(given) + ",\"cardTerminal\":true} trailing text is not read");
  EXPECT_EQ(reply, "{\"cardTerminal\":true,\"dir\":" + jsonString(data) + ",\"ok\":true}\n");
  EXPECT_EQ(cfg.Dir, data);
  EXPECT_EQ(cfg.DirSource, "set from POS page");
  EXPECT_TRUE(cfg.CardTerminal);
  EXPECT_EQ(settingsFile(), "{\n  \"dir\": " + jsonString(data) +
                                ",\n  \"dir_source\": \"set from POS page\",\n  \"port\": 7788,\n"
                                "  \"card_terminal\": true\n}\n");
  std::regex lines("^\\S+ \\S+ folder set to " + std::regex_replace(data, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
                   " \\(set from POS page\\)\n\\S+ \\S+ card terminal through Tallyport: true \\(set from POS page\\)\n$");
  EXPECT_TRUE(std::regex_match(logText(), lines)) << logText();

  EXPECT_EQ(post(R"({"cardTerminal":false})"), "{\"cardTerminal\":false,\"ok\":true}\n");
  EXPECT_EQ(settingsFile(), "{\n  \"dir\": " + jsonString(data) +
                                ",\n  \"dir_source\": \"set from POS page\",\n  \"port\": 7788\n}\n");
}

TEST_F(Settings, SetDirRefreshesTheTrayAfterSavingWithTheLockReleased) {
  std::string data = t.mkdir("data");
  int refreshes = 0;
  b.onState = [&] {
    // The refresh reads through dir(), which takes the lock itself.
    EXPECT_EQ(b.dir(), data);
    EXPECT_NE(settingsFile().find(jsonString(data)), std::string::npos) << "saved before the refresh";
    EXPECT_NE(logText().find("folder set to"), std::string::npos) << "logged before the refresh";
    refreshes++;
  };
  b.setDir(data, "set from POS page");
  EXPECT_EQ(refreshes, 1);
  b.setCardTerminal(true);
  EXPECT_EQ(refreshes, 1) << "the card-terminal flag does not concern the tray";
}

TEST_F(Settings, UnsavableSettingsStillTakeEffect) {
  std::string data = t.mkdir("data");
  bridge other(cfg, joinPath(t.path(), "no folder", "settings.json"), log, Instant::now());
  other.setDir(data, "set from POS page");
  other.setCardTerminal(true);
  EXPECT_EQ(cfg.Dir, data);
  EXPECT_TRUE(cfg.CardTerminal);
  std::string text = logText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  auto failed = text.find("cannot save config: ");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(failed, text.find("folder set to"));
}

TEST_F(Settings, UpdateCheckRunsTheUpdaterAndReportsItsTexts) {
  LocalServer m(fixedFiles({{"/latest.json", R"({"version":"9.9.9","files":{}})"}}));
  updater u(m.url("/latest.json"), t / "bridge.exe", log, [] { return Instant{}; });
  b.up = &u;
  // GET only looks; POST would also download, here there is nothing for this processor.
  EXPECT_EQ(call(&bridge::updateCheck, "GET").body, R"({"available":"9.9.9","ok":true,"status":"disponibil 9.9.9"})"
                                                      "\n");
  std::string none = std::string("fără fișier pentru ") + kArch;
  EXPECT_EQ(call(&bridge::updateCheck, "POST").body, "{\"available\":\"9.9.9\",\"ok\":true,\"status\":" + jsonString(none) + "}\n");
  EXPECT_EQ(health()["update"].dump(), "{\"available\":\"9.9.9\",\"status\":" + nlohmann::json(none).dump() + "}");
  b.up = up.get();
}
