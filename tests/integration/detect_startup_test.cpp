// Data-folder detection at start against the real binary: the search roots
// come from the environment, pointed into a temporary tree.
#include <gtest/gtest.h>

#include "config.h"
#include "path.h"
#include "platform/fs.h"
#include "posix/bridge_process.h"

using namespace qpb;
using namespace qpb::testing;

namespace {

struct detectFixture {
  TempDir t;
  std::string home = t.mkdir("home");
  std::string settings = t / kSettingsFileName;
  int port = freePort();

  std::vector<std::string> env() const {
    return {"USERPROFILE=" + home, "PUBLIC=" + (t / "public"), "SystemDrive=" + (t / "sysdrive"),
            "ProgramFiles=" + (t / "pf"), "ProgramFiles(x86)=" + (t / "pf86")};
  }
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"-no-tray", "-no-autostart", "-port", std::to_string(port)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string settingsText() const {
    auto r = fs::readFile(settings);
    return r.err ? "<missing>" : r.value;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(DetectStartup, StaleFolderIsReplacedByTheSearchResultAndSaved) {
  detectFixture f;
  const std::string found = f.t.mkdir("home/Documents/Magazin/Casa/cash-register-data");
  f.t.mkdir("pf/Old/cash-register-data");  // older: not chosen
  ASSERT_FALSE(fs::setModTime(f.t / "pf/Old/cash-register-data", std::chrono::system_clock::now() - std::chrono::hours(24 * 400)));
  const std::string gone = f.t / "gone";
  f.t.write(kSettingsFileName, "{\"dir\": \"" + gone + "\", \"card_terminal\": true}");

  BridgeProcess p(f.t, f.args(), f.env());
  ASSERT_TRUE(p.waitReady(f.port)) << p.stderrText();
  auto saved = loadConfig(f.settings);
  ASSERT_FALSE(saved.err) << f.settingsText();
  EXPECT_EQ(saved.value.Dir, found);
  EXPECT_EQ(saved.value.DirSource, "folder search");
  EXPECT_TRUE(saved.value.CardTerminal);  // the rest of the settings is kept
  const std::string log = p.logText();
  EXPECT_TRUE(contains(log, "configured folder " + gone + " no longer exists, re-detecting")) << log;
  EXPECT_TRUE(contains(log, " candidate folder: " + found + " (folder search, last used ")) << log;
  EXPECT_TRUE(contains(log, " candidate folder: " + (f.t / "pf/Old/cash-register-data") + " (folder search, ")) << log;
  EXPECT_TRUE(contains(log, " folder detected: " + found + " (folder search)\n")) << log;
  EXPECT_TRUE(contains(log, " folder=" + found + " port=")) << log;
}

TEST(DetectStartup, NothingFoundStillRewritesTheSettings) {
  detectFixture f;
  f.t.mkdir("home/Desktop/.hidden/cash-register-data");  // never entered
  f.t.write(kSettingsFileName, "not json");

  BridgeProcess p(f.t, f.args(), f.env());
  ASSERT_TRUE(p.waitReady(f.port)) << p.stderrText();
  auto saved = loadConfig(f.settings);
  ASSERT_FALSE(saved.err) << f.settingsText();
  EXPECT_EQ(saved.value.Dir, "");
  EXPECT_EQ(saved.value.DirSource, "");
  EXPECT_FALSE(contains(f.settingsText(), "dir_source"));
  const std::string log = p.logText();
  EXPECT_TRUE(contains(log, " folder NOT found — the POS page will show the problem; set \"dir\" in " + f.settings +
                                "\n"))
      << log;
  EXPECT_FALSE(contains(log, "candidate folder")) << log;
}

TEST(DetectStartup, NextToTheBridgeWinsOverTheSearch) {
  detectFixture f;
  const std::string beside = f.t.mkdir("cash-register-data");
  f.t.mkdir("home/Desktop/cash-register-data");

  BridgeProcess p(f.t, f.args(), f.env());
  ASSERT_TRUE(p.waitReady(f.port)) << p.stderrText();
  auto saved = loadConfig(f.settings);
  ASSERT_FALSE(saved.err) << f.settingsText();
  EXPECT_EQ(saved.value.Dir, beside);
  EXPECT_EQ(saved.value.DirSource, "next to exe");
  EXPECT_TRUE(contains(p.logText(), " folder detected: " + beside + " (next to exe)\n"));
  EXPECT_FALSE(contains(p.logText(), "candidate folder"));
}

TEST(DetectStartup, NoDetectionNorSaveWithAKnownFolder) {
  struct Case {
    const char* name;
    bool viaOption;
  } cases[] = {{"dir option", true}, {"existing dir in the settings", false}};
  for (const auto& c : cases) {
    detectFixture f;
    f.t.mkdir("home/Desktop/cash-register-data");
    const std::string mine = f.t.mkdir("mine");
    std::vector<std::string> extra;
    std::string before = "<missing>";
    if (c.viaOption) {
      extra = {"-dir", mine};
    } else {
      before = "{\"dir\": \"" + mine + "\"}";
      f.t.write(kSettingsFileName, before);
    }
    BridgeProcess p(f.t, f.args(extra), f.env());
    ASSERT_TRUE(p.waitReady(f.port)) << c.name << ": " << p.stderrText();
    EXPECT_EQ(f.settingsText(), before) << c.name;
    const std::string log = p.logText();
    EXPECT_FALSE(contains(log, "folder detected")) << c.name;
    EXPECT_FALSE(contains(log, "candidate folder")) << c.name;
    EXPECT_TRUE(contains(log, " folder=" + mine + " port=")) << c.name << ": " << log;
  }
}
