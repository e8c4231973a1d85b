// /health, /config and /update/check against the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "identity.h"
#include "local_server.h"
#include "json_out.h"
#include "path.h"
#include "platform/fs.h"
#include "posix/bridge_process.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// ordered_json keeps keys in the order they were parsed, so the list shows both which keys the
// bridge sent and in what order.
std::vector<std::string> keysOf(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

Json getJSON(int port, const std::string& target) { return Json::parse(httpRequest(port, "GET", target).body); }

}  // namespace

TEST(SettingsHttp, HealthAndConfigWithAutostartLeftAlone) {
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  int port = freePort();
  // Three hours east of UTC, so the offset of lastPrint is known.
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data}, {"TZ=QPB-3"});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();

  Json h = getJSON(port, "/health");
  EXPECT_EQ(keysOf(h), (std::vector<std::string>{"cardTerminal", "dir", "dirExists", "dirSource", "name", "ok", "port",
                                                 "update", "uptime", "version"}));
  EXPECT_EQ(h["dir"], data);
  EXPECT_EQ(h["dirExists"], true);
  EXPECT_EQ(h["dirSource"], "-dir flag");
  EXPECT_EQ(h["port"], port);
  EXPECT_EQ(h["version"], kVersion);
  // uptime is checked to be an unsigned integer.
  EXPECT_TRUE(h["uptime"].is_number_unsigned());
  EXPECT_EQ(keysOf(h["update"]), (std::vector<std::string>{"available", "status"}));

  auto c = httpRequest(port, "GET", "/config");
  // The settings file path reported in /config lies in the temp dir, even though no settings file
  // was written there beforehand.
  EXPECT_EQ(c.body, "{\"autostart\":false,\"config\":{\"dir\":" + jsonString(data) +
                        ",\"dir_source\":\"-dir flag\",\"port\":" + std::to_string(port) + "},\"configFile\":" +
                        jsonString(t / "quintava-pos-bridge.json") + ",\"dirExists\":true,\"ok\":true}\n");

  auto printed = httpRequest(port, "POST", "/print", {}, R"({"lines":["S,1,______,_,__;","T,1,______,_,__;"]})");
  ASSERT_NE(printed.body.find("\"ok\":true"), std::string::npos) << printed.body;
  std::time_t now = std::time(nullptr);
  h = getJSON(port, "/health");
  ASSERT_TRUE(h.contains("lastPrint")) << h.dump();
  std::string lp = h["lastPrint"];
  // 25 characters is a 19-character date and time plus the 6-character offset, for example
  // 2024-01-02T03:04:05+03:00.
  ASSERT_EQ(lp.size(), 25u) << lp;
  EXPECT_EQ(lp.substr(19), "+03:00");
  std::tm tm{};
  ASSERT_EQ(sscanf(lp.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                   &tm.tm_sec),
            6);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the local fields as if they were UTC. Subtracting the 3-hour offset gives the
  // real epoch time, which must lie within 3 s of the print.
  std::time_t printedAt = timegm(&tm) - 3 * 3600;
  EXPECT_LE(std::abs(static_cast<long>(printedAt - now)), 3L) << lp;
  // With --no-autostart neither autostart key appears in /health.
  EXPECT_FALSE(h.contains("autostart")) << "autostart was left alone";
  EXPECT_FALSE(h.contains("autostartWanted"));
}

TEST(SettingsHttp, AutostartKeysOnceStartUpHasDealtWithIt) {
  TempDir t;
  int port = freePort();
  // Without --no-autostart, start-up handles autostart after the server is ready. The loop polls
  // up to 100 times 50 ms, that is 5 s, for the key to appear.
  BridgeProcess p(t, {"--no-tray", "--port", std::to_string(port), "--dir", t.mkdir("data")});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  Json h;
  for (int i = 0; i < 100; i++) {
    h = getJSON(port, "/health");
    if (h.contains("autostart")) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(h.contains("autostart")) << h.dump();
  EXPECT_TRUE(h["autostart"].is_string());
  EXPECT_EQ(h["autostartWanted"], true);
  Json c = getJSON(port, "/config");
  // /config shows autostart as a boolean: true exactly when /health names a non-empty mechanism.
  EXPECT_EQ(c["autostart"], h["autostart"] != "") << "a flag in /config, the mechanism in /health";
}

TEST(SettingsHttp, PostConfigRewritesTheSettingsFile) {
  TempDir t;
  std::string first = t.mkdir("first"), second = t.mkdir("casa 2");
  int port = freePort();
  std::string settings = t / "quintava-pos-bridge.json";
  // The bridge is started without --dir or --port, so both come from this file. The key "Dir" is
  // given in another letter case than the one saved later.
  t.write("quintava-pos-bridge.json", "{\"Dir\": " + jsonString(first) + ", \"port\": " + std::to_string(port) +
                                          ", \"origins\": [\"https://shop.example\"], \"autostart\": false}");
  BridgeProcess p(t, {"--no-tray", "--no-autostart"});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();

  auto post = [&](const std::string& body) {
    return httpRequest(port, "POST", "/config", {{"Content-Type", "application/json"}}, body).body;
  };
  // Blanks around, a doubled separator, "." and a trailing separator.
  std::string given = "  " + t.path() + "//./casa 2/ ";
  // Surrounding blanks, the doubled separator, the "." and the trailing separator are all removed
  // before the folder is checked and shown.
  EXPECT_EQ(post("{\"dir\":" + jsonString(given) + ",\"cardTerminal\":true}"),
            "{\"cardTerminal\":true,\"dir\":" + jsonString(second) + ",\"ok\":true}\n");
  // The rewritten file keeps origins and autostart and switches to lowercase dir. It adds
  // dir_source and card_terminal with two-space indentation; the exact bytes are compared.
  const std::string saved = "{\n  \"dir\": " + jsonString(second) +
                            ",\n  \"dir_source\": \"set from POS page\",\n  \"port\": " + std::to_string(port) +
                            ",\n  \"origins\": [\n    \"https://shop.example\"\n  ],\n  \"autostart\": false,\n"
                            "  \"card_terminal\": true\n}\n";
  EXPECT_EQ(fs::readFile(settings).value, saved);
  std::string log = p.logText();
  auto folderLine = log.find(" folder set to " + second + " (set from POS page)\n");
  auto cardLine = log.find(" card terminal through Tallyport: true (set from POS page)\n");
  ASSERT_NE(folderLine, std::string::npos) << log;
  ASSERT_NE(cardLine, std::string::npos) << log;
  // Within one request the folder change is logged before the card flag change.
  EXPECT_LT(folderLine, cardLine);

  // A missing folder refuses the whole request.
  EXPECT_EQ(post("{\"cardTerminal\":false,\"dir\":" + jsonString(t / "gone") + "}"),
            "{\"error\":" + jsonString("folderul nu există: " + (t / "gone")) + ",\"ok\":false}\n");
  EXPECT_EQ(post("{}"),
            R"({"error":"body must be {\"dir\":\"...\"} or {\"cardTerminal\":true|false}","ok":false})"
            "\n");
  EXPECT_EQ(fs::readFile(settings).value, saved);

  Json h = getJSON(port, "/health");
  EXPECT_EQ(h["dir"], second);
  EXPECT_EQ(h["dirSource"], "set from POS page");
  EXPECT_EQ(h["cardTerminal"], true);
  // /config answers only GET and POST; other methods get 405.
  auto wrong = httpRequest(port, "DELETE", "/config");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, "GET or POST\n");
}

TEST(SettingsHttp, UpdateCheckOnDemand) {
  // The local server offers version 9.9.9 with an empty files map.
  LocalServer m(fixedFiles({{"/latest.json", R"({"version":"9.9.9","files":{}})"}}));
  TempDir t;
  int port = freePort();
  // The empty dir in the settings file is overridden by the --dir flag.
  t.write("quintava-pos-bridge.json", "{\"dir\": \"\", \"port\": " + std::to_string(port) +
                                          ", \"update_url\": " + jsonString(m.url("/latest.json")) + "}");
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--dir", t.mkdir("data")});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  EXPECT_EQ(httpRequest(port, "GET", "/update/check").body,
            "{\"available\":\"9.9.9\",\"ok\":true,\"status\":\"disponibil 9.9.9\"}\n");
  std::string none = std::string("fără fișier pentru ") + kArch;
  // POST gives a different status than GET: with no file listed, its status names kArch. /health
  // then reports the same update object.
  EXPECT_EQ(httpRequest(port, "POST", "/update/check").body,
            "{\"available\":\"9.9.9\",\"ok\":true,\"status\":" + jsonString(none) + "}\n");
  EXPECT_EQ(getJSON(port, "/health")["update"].dump(), "{\"available\":\"9.9.9\",\"status\":" + Json(none).dump() + "}");
}

// Paths that would put receipts where the driver never looks (the working
// folder, or a path cut at a NUL byte) get the missing-folder reply, and
// nothing changes.
TEST(SettingsHttp, FoldersThatCannotBeTheDataFolderAreRefused) {
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  t.mkdir("casa");
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--config", t / "s.json"});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  const std::string settings = fs::readFile(t / "s.json").value;
  const std::string config = getJSON(port, "/config")["config"].dump();
  // A folder cut at a NUL byte is refused with the NUL kept in the message. ".", ".." and relative
  // names are refused even where a folder of that name exists in the temp dir. "casa/" is shown
  // with its trailing separator removed.
  struct Case { std::string dir, shown; } cases[] = {
      {data + std::string(1, '\0') + "x", data + std::string(1, '\0') + "x"},
      {data + std::string(1, '\0'), data + std::string(1, '\0')},
      {".", "."},
      {"..", ".."},
      {"casa/", "casa"},
      {"cash-register-data", "cash-register-data"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags each failure with the JSON-escaped dir, so a NUL byte stays visible in the
    // output.
    SCOPED_TRACE(jsonString(c.dir));
    auto r = httpRequest(port, "POST", "/config", {}, "{\"dir\":" + jsonString(c.dir) + ",\"cardTerminal\":true}");
    Json j = Json::parse(r.body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "folderul nu există: " + c.shown);
  }
  // No refused request may change the running configuration or the settings file.
  EXPECT_EQ(getJSON(port, "/config")["config"].dump(), config);
  EXPECT_EQ(fs::readFile(t / "s.json").value, settings);
}

// A settings file naming a folder cut at a NUL byte names no existing folder:
// start-up looks for the data folder again.
TEST(SettingsHttp, SettingsWithANulInTheFolderAreDetectedAgain) {
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  int port = freePort();
  t.write("quintava-pos-bridge.json",
          "{\"dir\": " + jsonString(data + std::string(1, '\0') + "x") + ", \"port\": " + std::to_string(port) + "}");
  BridgeProcess p(t, {"--no-tray", "--no-autostart"});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  Json h = getJSON(port, "/health");
  EXPECT_EQ(h["dir"], data);
  EXPECT_EQ(h["dirSource"], "next to exe");
  EXPECT_NE(p.logText().find(" no longer exists, re-detecting\n"), std::string::npos) << p.logText();
}

// Eight pages change the folder and the card flag at once, round after round:
// afterwards the settings file holds exactly what GET /config reports.
TEST(SettingsHttp, ConcurrentChangesLeaveTheFileAtTheNewestState) {
  TempDir t;
  const std::string folders[] = {t.mkdir("a"), t.mkdir("b"), t.mkdir("c")};
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", folders[0]});
  ASSERT_TRUE(p.waitReady(port)) << p.stderrText();
  const std::string settings = t / "quintava-pos-bridge.json";
  int mismatches = 0;
  for (int round = 0; round < 40; round++) {
    std::vector<std::thread> pages;
    std::atomic<int> ready{0};
    for (int i = 0; i < 8; i++) {
      pages.emplace_back([&, i] {
        // Even-numbered threads post one of three folders and odd-numbered ones post a card flag.
        // Both choices vary with the round, so successive rounds keep changing the state.
        std::string body = i % 2 ? "{\"cardTerminal\":" + std::string((round + i) % 4 < 2 ? "true" : "false") + "}"
                                 : "{\"dir\":" + jsonString(folders[(round + i) % 3]) + "}";
        // Each thread counts itself ready and spins until all eight are, so their requests start
        // as close together as possible.
        ready++;
        while (ready < 8) std::this_thread::yield();
        httpRequest(port, "POST", "/config", {}, body);
      });
    }
    for (auto& th : pages) th.join();
    Json shown = getJSON(port, "/config")["config"];
    Json saved = Json::parse(fs::readFile(settings).value);
    // A mismatch is recorded with ADD_FAILURE and the loop goes on, so every round is checked and
    // the total is reported at the end.
    if (shown != saved) {
      mismatches++;
      ADD_FAILURE() << "round " << round << ": file " << saved.dump() << ", running " << shown.dump();
    }
  }
  EXPECT_EQ(mismatches, 0);
}
