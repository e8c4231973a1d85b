#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "logger.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::TempDir;

TEST(Config, SaveWritesTheFourLineExample) {
  TempDir t;
  config c;
  c.Dir = "C:\\cash-register-data";
  ASSERT_FALSE(saveConfig(t / "s.json", c));
  EXPECT_EQ(fs::readFile(t / "s.json").value, "{\n  \"dir\": \"C:\\\\cash-register-data\",\n  \"port\": 7788\n}\n");
  EXPECT_FALSE(fs::exists(t / "s.json.tmp"));
}

TEST(Config, SaveWritesEveryMemberInOrderWithEscapes) {
  TempDir t;
  config c;
  c.Dir = "D:\\<a>&b";
  c.DirSource = "folder search";
  c.Port = 8000;
  c.Origins = {"https://a.example", "http://b.example:81"};
  c.Autostart = false;
  c.UpdateURL = "https://u/x.json";
  c.PosURL = "https://p/pos";
  c.Dev = true;
  c.CardTerminal = true;
  ASSERT_FALSE(saveConfig(t / "s.json", c));
  EXPECT_EQ(fs::readFile(t / "s.json").value,
            "{\n"
            "  \"dir\": \"D:\\\\\\u003ca\\u003e\\u0026b\",\n"
            "  \"dir_source\": \"folder search\",\n"
            "  \"port\": 8000,\n"
            "  \"origins\": [\n"
            "    \"https://a.example\",\n"
            "    \"http://b.example:81\"\n"
            "  ],\n"
            "  \"autostart\": false,\n"
            "  \"update_url\": \"https://u/x.json\",\n"
            "  \"pos_url\": \"https://p/pos\",\n"
            "  \"dev\": true,\n"
            "  \"card_terminal\": true\n"
            "}\n");
  auto back = loadConfig(t / "s.json");
  ASSERT_FALSE(back.err);
  EXPECT_EQ(back.value.Origins, c.Origins);
  EXPECT_EQ(back.value.Autostart, std::optional<bool>(false));
  EXPECT_TRUE(encodeConfigCompact(c).starts_with("{\"dir\":\"D:\\\\\\u003ca\\u003e\\u0026b\",\"dir_source\":"));
}

TEST(Config, LoadRules) {
  struct Case {
    const char* content;
    bool wantErr;
    int port;
    const char* dir;
    std::optional<bool> autostart;
  } cases[] = {
      {R"({"dir":"C:\\x"})", false, 7788, "C:\\x", std::nullopt},
      {R"({"port":0})", false, 7788, "", std::nullopt},
      {R"({"port":-1})", false, 7788, "", std::nullopt},
      {R"({"port":65536})", false, 7788, "", std::nullopt},
      {R"({"port":1})", false, 1, "", std::nullopt},
      {R"({"port":65535})", false, 65535, "", std::nullopt},
      {R"({"DIR":"  C:\\y \t","Port":81,"unknown":[1,2]})", false, 81, "C:\\y", std::nullopt},
      {R"({"autostart":null})", false, 7788, "", std::nullopt},
      {R"({"autostart":true})", false, 7788, "", true},
      {R"({"port":"81"})", true, 7788, "", std::nullopt},
      {R"({"port":81.5})", true, 7788, "", std::nullopt},
      {"\xEF\xBB\xBF{\"port\":81}", true, 7788, "", std::nullopt},
      {"{\"port\":81} trailing", true, 7788, "", std::nullopt},
      {"[1]", true, 7788, "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir t;
    t.write("s.json", c.content);
    auto r = loadConfig(t / "s.json");
    EXPECT_EQ(r.err.has_value(), c.wantErr) << c.content;
    EXPECT_EQ(r.value.Port, c.port) << c.content;
    EXPECT_EQ(r.value.Dir, c.dir) << c.content;
    EXPECT_EQ(r.value.Autostart, c.autostart) << c.content;
  }
}

TEST(Config, MissingFileIsDefaultsWithoutError) {
  TempDir t;
  auto r = loadConfig(t / "none.json");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value.Port, 7788);
  EXPECT_TRUE(r.value.autostart());
  EXPECT_EQ(r.value.updateURL().substr(0, 8), "https://");
  EXPECT_TRUE(r.value.updateURL().ends_with("/bridge/latest.json"));
  EXPECT_TRUE(r.value.posURL().ends_with("/pos"));
}

TEST(Config, SaveIntoMissingFolderFailsAndKeepsNothing) {
  TempDir t;
  EXPECT_TRUE(saveConfig(t / "missing/s.json", config{}).has_value());
}

TEST(Config, StateDirIsTheWritableExeFolder) {
  TempDir t;
  EXPECT_EQ(stateDir(t.path()), t.path());
  EXPECT_FALSE(fs::exists(t / ".write-test"));
}

// A settings file the program cannot read still holds the shop's choices: the
// first save moves it aside (over an older one) instead of writing over it.
TEST(Config, SaveKeepsAnUnreadableFileAside) {
  TempDir t;
  const std::string notepad = "\xEF\xBB\xBF{\r\n  \"dir\": \"C:\\\\casa\",\r\n  \"origins\": [\"https://shop.example\"]\r\n}\r\n";
  const std::string path = t.write("quintava-pos-bridge.json", notepad);
  t.write("quintava-pos-bridge.json.bad", "older");
  std::vector<std::string> lines;
  logger log(t / "x.log", [&](const std::string& l) { lines.push_back(l.substr(20)); });
  ASSERT_TRUE(loadConfig(path).err);

  config c;
  c.Dir = "C:\\detected";
  ASSERT_FALSE(saveConfig(path, c, &log));
  EXPECT_EQ(fs::readFile(path + ".bad").value, notepad);
  EXPECT_EQ(loadConfig(path).value.Dir, "C:\\detected");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "config " + path + " unreadable, kept as " + path + ".bad\n");

  // A readable file is simply replaced, and the kept one stays.
  c.Dir = "C:\\again";
  ASSERT_FALSE(saveConfig(path, c, &log));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(fs::readFile(path + ".bad").value, notepad);
  EXPECT_EQ(loadConfig(path).value.Dir, "C:\\again");
}
