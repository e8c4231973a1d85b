// The autostart operations against the user's registry of the build (the real
// HKCU Run key under Windows and Wine, the in-memory one elsewhere) and a real
// folder standing in for the Startup folder. The Run value found before the
// tests is put back afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "autostart.h"
#include "gofmt.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/sys.h"
#include "server.h"
#include "temp_dir.h"
#include "text.h"

using namespace qpb;
using namespace std::string_literals;
using qpb::testing::TempDir;

namespace {

// A path with a percent sign and a letter whose case only Unicode rules change.
const std::string kExe = "C:\\Program Files\\Quintava 100%\\Ăla\\quintava-pos-bridge.exe";
const std::string kExeOtherCase = "c:\\PROGRAM FILES\\quintava 100%\\ăLA\\Quintava-Pos-Bridge.EXE";
const std::string kRunData = "\"C:\\Program Files\\Quintava 100%\\Ăla\\quintava-pos-bridge.exe\" -autostart";
const std::string kCommandFile =
    "@echo off\r\n"
    "rem Quintava POS bridge: start with Windows. Written by the program itself; delete this file to stop that.\r\n"
    "chcp 65001 >nul\r\n"
    "start \"\" \"C:\\Program Files\\Quintava 100%%\\Ăla\\quintava-pos-bridge.exe\" -autostart\r\n";
const std::string kRefusal = "Access is denied";

// A Run key locked by policy: reads reach the registry underneath, writes and deletions are refused.
class RefusingRegistry : public reg::Registry {
 public:
  explicit RefusingRegistry(reg::Registry& inner) : inner_(inner) {}
  reg::Value read(const std::string& key, const std::string& name) override { return inner_.read(key, name); }
  reg::Status writeString(const std::string&, const std::string&, const std::string&) override { return refusal(); }
  reg::Status remove(const std::string&, const std::string&) override { return refusal(); }

 private:
  static reg::Failure refusal() { return reg::Failure{reg::Failure::Step::openKey, false, kRefusal}; }
  reg::Registry& inner_;
};

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::Value v = registry().read(kRunKey, kRunValueName);
    if (!v.status && v.isString) saved_ = v.data;
    clearRunValue();
    appData_ = sys::getEnv("APPDATA");
    startup_ = t_.mkdir("Startup");
  }
  void TearDown() override {
    if (saved_) registry().writeString(kRunKey, kRunValueName, *saved_);
    else clearRunValue();
    sys::setEnv("APPDATA", appData_);
  }

  static reg::Registry& registry() { return reg::userRegistry(); }
  static void clearRunValue() { registry().remove(kRunKey, kRunValueName); }
  static void setRunValue(const std::string& data) {
    ASSERT_FALSE(registry().writeString(kRunKey, kRunValueName, data));
  }
  static std::optional<std::string> runValue() {
    reg::Value v = registry().read(kRunKey, kRunValueName);
    if (v.status) return std::nullopt;
    return v.data;
  }

  AutostartSystem accepting() { return AutostartSystem{registry(), [this] { return startup_; }}; }
  AutostartSystem refusing() { return AutostartSystem{refusing_, [this] { return startup_; }}; }
  std::string commandFile() const { return joinPath(startup_, kStartupFileName); }
  std::string inStartup(const std::string& name, const std::string& content) {
    std::string p = joinPath(startup_, name);
    EXPECT_FALSE(fs::writeFile(p, content));
    return p;
  }

  TempDir t_;
  std::string startup_;
  std::string appData_;  // as found: restored afterwards
  RefusingRegistry refusing_{registry()};

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(AutostartPointsTo, Rules) {
  struct Case {
    std::string value;
    std::string exe;
    bool want;
  } cases[] = {
      {"\"" + kExeOtherCase + "\" -autostart --x y", kExe, true},  // quoted, other letter case, any arguments
      {" \t\"" + kExe + "\"\n", kExe, true},
      {kExeOtherCase, kExe, true},                 // the bare path
      {kExe + " -autostart", kExe, false},         // unquoted and followed by arguments
      {"\"" + kExe + ".old\" -autostart", kExe, false},
      {"\"D:\\Other\\quintava-pos-bridge.exe\" -autostart", kExe, false},  // another copy
      {"", "", false},
      {"\"\" -autostart", "", false},  // an unknown executable path never matches
  };
  for (const auto& c : cases) EXPECT_EQ(pointsTo(c.value, c.exe), c.want) << c.value;
}

TEST_F(Autostart, RegistryCallsAnswerNotFoundAndRoundTripText) {
  // A key that exists nowhere is never created by reading or deleting.
  reg::Value missingKey = registry().read("Software\\qpb-test-missing-key", "x");
  ASSERT_TRUE(missingKey.status);
  EXPECT_EQ(missingKey.status->step, reg::Failure::Step::openKey);
  EXPECT_TRUE(missingKey.status->notFound);
  reg::Status removeInMissingKey = registry().remove("Software\\qpb-test-missing-key", "x");
  ASSERT_TRUE(removeInMissingKey);
  EXPECT_EQ(removeInMissingKey->step, reg::Failure::Step::openKey);
  EXPECT_TRUE(removeInMissingKey->notFound);
  EXPECT_FALSE(registry().read("Software\\qpb-test-missing-key", "x").status->message.empty());

  for (std::string data : {kRunData, std::string()}) {
    setRunValue(data);
    reg::Value v = registry().read(kRunKey, kRunValueName);
    EXPECT_FALSE(v.status);
    EXPECT_TRUE(v.isString);
    EXPECT_EQ(v.data, data);
  }
  EXPECT_FALSE(registry().remove(kRunKey, kRunValueName));
  reg::Value gone = registry().read(kRunKey, kRunValueName);
  ASSERT_TRUE(gone.status);
  EXPECT_EQ(gone.status->step, reg::Failure::Step::value);
  EXPECT_TRUE(gone.status->notFound);
  reg::Status again = registry().remove(kRunKey, kRunValueName);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->step, reg::Failure::Step::value);
  EXPECT_TRUE(again->notFound);
  // Removing what is not there is no error for the autostart operation.
  EXPECT_FALSE(registryRemove(registry()));
}

TEST_F(Autostart, StartupDirFromKnownFolderElseAppData) {
  AutostartSystem os = accepting();
  EXPECT_EQ(startupDir(os), startup_);

  AutostartSystem unknown{registry(), [] { return std::string(); }};
  sys::setEnv("APPDATA", t_.path());
  std::string fromAppData = startupDir(unknown);
  EXPECT_EQ(fromAppData, joinPath(joinPath(t_.path(), "Microsoft", "Windows"), joinPath("Start Menu", "Programs", "Startup")));
#ifdef _WIN32
  EXPECT_TRUE(endsWith(fromAppData, "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup")) << fromAppData;
#endif
  sys::setEnv("APPDATA", "");
  EXPECT_EQ(startupDir(unknown), "");

#ifdef _WIN32
  // The system's own answer: the user's Startup folder, normally under APPDATA.
  sys::setEnv("APPDATA", appData_);
  std::string real = known::startupFolder();
  EXPECT_TRUE(equalFold(real, startupDir(unknown))) << real;
  EXPECT_EQ(startupDir(systemAutostart()), real);
#else
  EXPECT_EQ(known::startupFolder(), "");
#endif
}

TEST_F(Autostart, ForeignStartupEntryByNameOrContent) {
  const std::string mention = "C:\\Kasa\\Quintava-POS-Bridge.exe";
  struct File {
    std::string name;
    std::string content;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::string want;  // the name found, or empty
  };
  std::string big(kShortcutSizeLimit + 1, 'x');
  big.replace(0, mention.size(), mention);
  std::string exact(kShortcutSizeLimit, 'x');
  exact.replace(exact.size() - mention.size(), mention.size(), mention);
  std::vector<Case> cases = {
      {"nothing there", {}, ""},
      {"our own command file in any case is not foreign", {{"quintava pos bridge.CMD", mention}}, ""},
      {"name in other letter case", {{"QUINTAVA-POS-BRIDGE.exe - Shortcut.lnk", "L\0\0\0"s}}, "QUINTAVA-POS-BRIDGE.exe - Shortcut.lnk"},
      {"target stored as UTF-16LE", {{"Kasa.lnk", "L\0\0\0\x01\x14"s + utf16le(mention) + std::string(4, '\0')}}, "Kasa.lnk"},
      {"single-byte text", {{"start.bat", "@start \"\" " + mention + "\r\n"}}, "start.bat"},
      {"unrelated", {{"other.lnk", utf16le("C:\\Other\\app.exe")}}, ""},
      {"above 1 MiB is not read", {{"big.lnk", big}}, ""},
      {"exactly 1 MiB is read", {{"exact.lnk", exact}}, "exact.lnk"},
      {"first in name order", {{"b.lnk", mention}, {"a.bat", mention}, {"c-quintava-pos-bridge.lnk", ""}}, "a.bat"},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& f : c.files) ASSERT_FALSE(fs::writeFile(d / f.name, f.content));
    EXPECT_EQ(foreignStartupEntry(d.path()), c.want.empty() ? "" : d / c.want) << c.what;
  }

  TempDir d;
  d.mkdir("quintava-pos-bridge");  // a folder is never an entry
  EXPECT_EQ(foreignStartupEntry(d.path()), "");
  EXPECT_EQ(foreignStartupEntry(d / "missing"), "");
  EXPECT_EQ(foreignStartupEntry(""), "");
}

TEST_F(Autostart, StartupEntryPrefersTheCommandFile) {
  EXPECT_EQ(startupEntry(startup_), "");
  std::string shortcut = inStartup("quintava-pos-bridge.lnk", "");
  EXPECT_EQ(startupEntry(startup_), shortcut);
  inStartup(kStartupFileName, "anything");  // counts whatever path it names
  EXPECT_EQ(startupEntry(startup_), commandFile());
  EXPECT_EQ(startupEntry(""), "");
}

TEST_F(Autostart, SwitchingOnWithTheRegistry) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    const char* description;
    std::string after;
  } cases[] = {
      {"no value", std::nullopt, "registry (registered now)", kRunData},
      {"quoted, other case, arguments", "\"" + kExeOtherCase + "\" -x", "registry (already registered)",
       "\"" + kExeOtherCase + "\" -x"},
      {"unquoted with arguments", kExe + " -autostart", "registry (registered now)", kRunData},
      {"another copy", "\"D:\\Old\\quintava-pos-bridge.exe\" -autostart", "registry (registered now)", kRunData},
  };
  for (const auto& c : cases) {
    clearRunValue();
    if (c.before) setRunValue(*c.before);
    inStartup(kStartupFileName, "stale");
    std::string shortcut = inStartup("Quintava-Pos-Bridge.lnk", "");

    AutostartOutcome out = setAutostart(accepting(), kExe, true);
    EXPECT_EQ(out.mechanism, "registry") << c.what;
    EXPECT_EQ(out.description, c.description) << c.what;
    EXPECT_FALSE(out.err) << c.what;
    EXPECT_EQ(runValue(), c.after) << c.what;
    EXPECT_FALSE(fs::exists(commandFile())) << c.what;
    EXPECT_TRUE(fs::isFile(shortcut)) << c.what;  // hand-made shortcuts are left alone
    EXPECT_EQ(autostartState(accepting(), kExe), "registry") << c.what;
  }
}

TEST_F(Autostart, SwitchingOnFallsBackToTheCommandFile) {
  AutostartOutcome out = setAutostart(refusing(), kExe, true);
  EXPECT_EQ(out.mechanism, "startup-folder");
  EXPECT_EQ(out.description, "registry refused (Access is denied) → startup folder: " + commandFile());
  EXPECT_FALSE(out.err);
  EXPECT_EQ(fs::readFile(commandFile()).value, kCommandFile);
  EXPECT_EQ(runValue(), std::nullopt);
  EXPECT_EQ(autostartState(refusing(), kExe), "startup-folder");

  // A current file is left as it is, modification time included.
  auto old = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() - std::chrono::hours(50));
  ASSERT_FALSE(fs::setModTime(commandFile(), old));
  out = setAutostart(refusing(), kExe, true);
  EXPECT_EQ(out.mechanism, "startup-folder");
  EXPECT_EQ(fs::stat(commandFile()).mtime, old);

  // A file that differs in any byte is rewritten whole.
  std::string lf;
  for (char ch : kCommandFile)
    if (ch != '\r') lf += ch;
  for (const std::string& before : {lf, std::string("start \"\" \"D:\\Old\\quintava-pos-bridge.exe\" -autostart\r\n")}) {
    inStartup(kStartupFileName, before);
    out = setAutostart(refusing(), kExe, true);
    EXPECT_EQ(out.description, "registry refused (Access is denied) → startup folder: " + commandFile());
    EXPECT_EQ(fs::readFile(commandFile()).value, kCommandFile);
  }
}

TEST_F(Autostart, SwitchingOnKeepsAHandMadeShortcut) {
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {
      {"QUINTAVA-POS-BRIDGE.EXE - Shortcut.lnk", "L"},
      {"Casa de marcat.lnk", "L\0\0\0"s + utf16le("C:\\Kasa\\Quintava-Pos-Bridge.exe")},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string shortcut = d / c.name;
    ASSERT_FALSE(fs::writeFile(shortcut, c.content));
    AutostartOutcome out = setAutostart(AutostartSystem{refusing_, [&] { return d.path(); }}, kExe, true);
    EXPECT_EQ(out.mechanism, "startup-folder") << c.name;
    EXPECT_EQ(out.description, "registry refused (Access is denied) → startup folder: " + shortcut);
    EXPECT_FALSE(out.err);
    EXPECT_FALSE(fs::exists(d / kStartupFileName)) << c.name;
    EXPECT_EQ(fs::readFile(shortcut).value, c.content);
  }
  // Above 1 MiB a mention in the content does not count: the command file is written.
  TempDir d;
  std::string big = "L\0\0\0"s + utf16le("C:\\Kasa\\Quintava-Pos-Bridge.exe");
  big.resize(kShortcutSizeLimit + 1, 'x');
  ASSERT_FALSE(fs::writeFile(d / "Casa.lnk", big));
  AutostartOutcome out = setAutostart(AutostartSystem{refusing_, [&] { return d.path(); }}, kExe, true);
  EXPECT_EQ(out.description, "registry refused (Access is denied) → startup folder: " + (d / kStartupFileName));
  EXPECT_EQ(fs::readFile(d / kStartupFileName).value, kCommandFile);
}

TEST_F(Autostart, SwitchingOnFailsWhenNeitherPlaceTakesIt) {
  // The folder is unknown: no known folder and no APPDATA.
  sys::setEnv("APPDATA", "");
  AutostartSystem unknown{refusing_, [] { return std::string(); }};
  AutostartOutcome out = setAutostart(unknown, kExe, true);
  EXPECT_EQ(out.mechanism, "");
  EXPECT_EQ(out.description, "");
  EXPECT_EQ(out.err, "registry: Access is denied; startup folder \"\": the Startup folder of this Windows user is unknown");

  // The folder is known but cannot be written.
  std::string missing = t_ / "no-such-folder";
  out = setAutostart(AutostartSystem{refusing_, [&] { return missing; }}, kExe, true);
  EXPECT_EQ(out.mechanism, "");
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(startsWith(*out.err, "registry: Access is denied; startup folder " + quote(missing) + ": ")) << *out.err;
  EXPECT_NE(out.err->find(kStartupFileName), std::string::npos) << *out.err;
}

TEST_F(Autostart, SwitchingOff) {
  struct Case {
    const char* what;
    std::optional<std::string> value;
    bool commandFile;
    const char* shortcut;
  } cases[] = {
      {"value and command file", kRunData, true, nullptr},
      {"another copy's value", "\"D:\\Old\\quintava-pos-bridge.exe\" -autostart", false, nullptr},
      {"nothing in place", std::nullopt, false, nullptr},
      {"a hand-made shortcut stays", kRunData, true, "Quintava-POS-Bridge.lnk"},
  };
  for (const auto& c : cases) {
    TempDir d;
    clearRunValue();
    if (c.value) setRunValue(*c.value);
    if (c.commandFile) {
      ASSERT_FALSE(fs::writeFile(d / kStartupFileName, kCommandFile));
    }
    if (c.shortcut) {
      ASSERT_FALSE(fs::writeFile(d / c.shortcut, ""));
    }

    AutostartOutcome out = setAutostart(AutostartSystem{registry(), [&] { return d.path(); }}, kExe, false);
    EXPECT_EQ(runValue(), std::nullopt) << c.what;
    EXPECT_FALSE(fs::exists(d / kStartupFileName)) << c.what;
    if (c.shortcut) {
      EXPECT_EQ(out.mechanism, "startup-folder");
      EXPECT_EQ(out.description, "");
      EXPECT_EQ(out.err, "a hand-made shortcut is left in " + d.path() + ": " + (d / c.shortcut));
      EXPECT_TRUE(fs::exists(d / c.shortcut));
    } else {
      EXPECT_EQ(out.mechanism, "") << c.what;
      EXPECT_EQ(out.description, "removed") << c.what;
      EXPECT_FALSE(out.err) << c.what;
    }
  }
}

TEST_F(Autostart, SwitchingOffReportsEveryProblem) {
  // The registry refuses: the value stays and is reported as still in place.
  setRunValue(kRunData);
  AutostartOutcome out = setAutostart(refusing(), kExe, false);
  EXPECT_EQ(out.mechanism, "registry");
  EXPECT_EQ(out.description, "");
  EXPECT_EQ(out.err, "registry: Access is denied");
  EXPECT_EQ(runValue(), kRunData);

  // A refusing registry with nothing in it has nothing to remove.
  clearRunValue();
  out = setAutostart(refusing(), kExe, false);
  EXPECT_EQ(out.description, "removed");
  EXPECT_FALSE(out.err);

  // With the Startup folder unknown only the registry is touched.
  setRunValue(kRunData);
  sys::setEnv("APPDATA", "");
  out = setAutostart(AutostartSystem{registry(), [] { return std::string(); }}, kExe, false);
  EXPECT_EQ(out.mechanism, "");
  EXPECT_EQ(out.description, "removed");
  EXPECT_FALSE(out.err);
  EXPECT_EQ(runValue(), std::nullopt);
}

namespace {

// Notes whether the bridge lock was free each time the registry was read.
class LockProbe : public reg::Registry {
 public:
  LockProbe(reg::Registry& inner, std::shared_mutex& mu) : inner_(inner), mu_(mu) {}
  reg::Value read(const std::string& key, const std::string& name) override {
    note();
    return inner_.read(key, name);
  }
  reg::Status writeString(const std::string& key, const std::string& name, const std::string& data) override {
    note();
    return inner_.writeString(key, name, data);
  }
  reg::Status remove(const std::string& key, const std::string& name) override {
    note();
    return inner_.remove(key, name);
  }
  int calls = 0;
  bool lockHeld = false;

 private:
  void note() {
    calls++;
    if (mu_.try_lock()) mu_.unlock();
    else lockHeld = true;
  }
  reg::Registry& inner_;
  std::shared_mutex& mu_;
};

}  // namespace

TEST_F(Autostart, StartupHook) {
  struct Case {
    const char* what;
    std::optional<bool> setting;
    std::optional<std::string> value;
    bool refuse;
    const char* via;
    std::string logLine;
    std::optional<std::string> valueAfter;
  } cases[] = {
      {"switched off, a value points here", false, "\"" + kExeOtherCase + "\" -autostart", false, "registry",
       "autostart: switched off in the settings (in place: \"registry\")", "\"" + kExeOtherCase + "\" -autostart"},
      {"switched off, nothing in place", false, std::nullopt, false, "",
       "autostart: switched off in the settings (in place: \"\")", std::nullopt},
      {"on by default", std::nullopt, std::nullopt, false, "registry", "autostart: registry (registered now)", kRunData},
      {"on, both refused", true, std::nullopt, true, "",
       "autostart FAILED, the program will not start with Windows: registry: Access is denied; startup folder \"\": "
       "the Startup folder of this Windows user is unknown",
       std::nullopt},
  };
  sys::setEnv("APPDATA", "");
  for (const auto& c : cases) {
    clearRunValue();
    if (c.value) setRunValue(*c.value);
    config cfg;
    cfg.Autostart = c.setting;
    std::vector<std::string> lines;
    logger log(t_ / "hook.log", [&](const std::string& line) { lines.push_back(line); });
    bridge b(cfg, t_ / "s.json", log, Instant::now());
    b.autostartVia = "stale";
    LockProbe probe(c.refuse ? static_cast<reg::Registry&>(refusing_) : registry(), b.mu);

    startupAutostart(b, kExe, AutostartSystem{probe, [] { return std::string(); }});
    EXPECT_TRUE(b.autostartKnown) << c.what;
    EXPECT_EQ(b.autostartVia, c.via) << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_TRUE(endsWith(lines[0], " " + c.logLine + "\n")) << lines[0];
    EXPECT_EQ(runValue(), c.valueAfter) << c.what;
    EXPECT_GT(probe.calls, 0) << c.what;
    EXPECT_FALSE(probe.lockHeld) << c.what;
  }
}
