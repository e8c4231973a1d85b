#include "autostart.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "gofmt.h"
#include "identity.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/sys.h"
#include "server.h"
#include "text.h"

namespace qpb {

namespace {

std::string runValueData(const std::string& exe) { return "\"" + exe + "\" -autostart"; }

// cmd.exe expands %...% even inside quotes, so every percent sign is doubled.
std::string startupFileContent(const std::string& exe) {
  std::string path;
  for (char c : exe) {
    path += c;
    if (c == '%') path += '%';
  }
  return "@echo off\r\n"
         "rem Quintava POS bridge: start with Windows. Written by the program itself; delete this file to stop that.\r\n"
         "chcp 65001 >nul\r\n"
         "start \"\" \"" + path + "\" -autostart\r\n";
}

std::string startupFilePath(const std::string& folder) { return joinPath(folder, kStartupFileName); }

// The program name as a shell shortcut stores text: each character followed by a zero byte.
std::string utf16leName() {
  std::string out;
  for (const char* p = kName; *p; ++p) {
    out += *p;
    out += '\0';
  }
  return out;
}

bool mentionsProgram(const std::string& bytes) {
  static const std::string wide = utf16leName();
  std::string lower = lowerASCII(bytes);
  return lower.find(kName) != std::string::npos || lower.find(wide) != std::string::npos;
}

}  // namespace

AutostartSystem systemAutostart() { return AutostartSystem{reg::userRegistry(), known::startupFolder}; }

std::string startupDir(const AutostartSystem& os) {
  std::string known = os.knownStartupFolder ? os.knownStartupFolder() : "";
  if (!known.empty()) return known;
  std::string appData = sys::getEnv("APPDATA");
  if (appData.empty()) return "";
  return joinPath(joinPath(appData, "Microsoft", "Windows"), joinPath("Start Menu", "Programs", "Startup"));
}

bool pointsTo(const std::string& value, const std::string& exe) {
  if (exe.empty()) return false;
  std::string v = lowerUnicode(trimSpace(value));
  std::string e = lowerUnicode(exe);
  return v == e || startsWith(v, "\"" + e + "\"");
}

bool registryAutostart(reg::Registry& r, const std::string& exe) {
  reg::Value v = r.read(kRunKey, kRunValueName);
  return !v.status && v.isString && pointsTo(v.data, exe);
}

Err registrySet(reg::Registry& r, const std::string& exe) {
  if (reg::Status s = r.writeString(kRunKey, kRunValueName, runValueData(exe))) return s->message;
  return std::nullopt;
}

Err registryRemove(reg::Registry& r) {
  reg::Value v = r.read(kRunKey, kRunValueName);
  if (v.status && (v.status->step == reg::Failure::Step::openKey || v.status->notFound)) return std::nullopt;
  // The value exists (whatever it points to) or could not be read: delete it.
  reg::Status s = r.remove(kRunKey, kRunValueName);
  if (!s || (s->step == reg::Failure::Step::value && s->notFound)) return std::nullopt;
  return s->message;
}

std::string foreignStartupEntry(const std::string& folder) {
  if (folder.empty()) return "";
  auto list = fs::listDir(folder);
  if (list.err) return "";
  for (const auto& e : list.value) {
    std::string path = joinPath(folder, e.name);
    if (e.kind == fs::EntryKind::dir || equalFold(e.name, kStartupFileName)) continue;
    fs::FileStat st = fs::stat(path);
    if (st.dir) continue;  // a link to a folder
    if (lowerUnicode(e.name).find(kName) != std::string::npos) return path;
    if (!st.exists || st.size > kShortcutSizeLimit) continue;
    auto data = fs::readFile(path, static_cast<size_t>(kShortcutSizeLimit));
    if (data.err) continue;
    if (mentionsProgram(data.value)) return path;
  }
  return "";
}

std::string startupEntry(const std::string& folder) {
  if (folder.empty()) return "";
  std::string ours = startupFilePath(folder);
  if (fs::isFile(ours)) return ours;
  return foreignStartupEntry(folder);
}

Result<std::string> ensureStartupFile(const std::string& folder, const std::string& exe) {
  if (folder.empty()) return Result<std::string>::fail("the Startup folder of this Windows user is unknown");
  std::string want = startupFileContent(exe);
  std::string path = startupFilePath(folder);
  auto current = fs::readFile(path);
  if (current.err) {
    std::string foreign = foreignStartupEntry(folder);
    if (!foreign.empty()) return Result<std::string>::ok(foreign);
  } else if (current.value == want) {
    return Result<std::string>::ok(path);
  }
  if (Err e = fs::writeFile(path, want)) return Result<std::string>::fail(*e);
  return Result<std::string>::ok(path);
}

Err removeStartupFile(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  return fs::removeFile(startupFilePath(folder), true);
}

std::string autostartState(const AutostartSystem& os, const std::string& exe) {
  if (registryAutostart(os.registry, exe)) return "registry";
  if (!startupEntry(startupDir(os)).empty()) return "startup-folder";
  return "";
}

std::string autostartState(const std::string& exe) { return autostartState(systemAutostart(), exe); }

namespace {

AutostartOutcome switchOn(const AutostartSystem& os, const std::string& exe) {
  std::string folder = startupDir(os);
  if (registryAutostart(os.registry, exe)) {
    removeStartupFile(folder);
    return {"registry", "registry (already registered)", std::nullopt};
  }
  Err refused = registrySet(os.registry, exe);
  if (!refused) {
    removeStartupFile(folder);
    return {"registry", "registry (registered now)", std::nullopt};
  }
  auto entry = ensureStartupFile(folder, exe);
  if (!entry.err) {
    return {"startup-folder", formatf("registry refused (%v) → startup folder: %s", *refused, entry.value),
            std::nullopt};
  }
  return {"", "", formatf("registry: %v; startup folder %q: %v", *refused, folder, *entry.err)};
}

AutostartOutcome switchOff(const AutostartSystem& os, const std::string& exe) {
  std::string folder = startupDir(os);
  std::vector<std::string> problems;
  if (Err e = registryRemove(os.registry)) problems.push_back("registry: " + *e);
  if (Err e = removeStartupFile(folder)) problems.push_back("startup folder: " + *e);
  std::string state = autostartState(os, exe);
  // Hand-made shortcuts belong to the person who made them and are never deleted.
  if (state == "startup-folder")
    problems.push_back("a hand-made shortcut is left in " + folder + ": " + startupEntry(folder));
  if (problems.empty()) return {state, "removed", std::nullopt};
  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return {state, "", text};
}

}  // namespace

AutostartOutcome setAutostart(const AutostartSystem& os, const std::string& exe, bool on) {
  return on ? switchOn(os, exe) : switchOff(os, exe);
}

AutostartOutcome setAutostart(const std::string& exe, bool on) { return setAutostart(systemAutostart(), exe, on); }

void startupAutostart(bridge& b, const std::string& exe, const AutostartSystem& os) {
  bool wanted;
  {
    std::unique_lock lock(b.mu);
    b.autostartKnown = true;
    wanted = b.cfg.autostart();
  }
  if (!wanted) {
    std::string state = autostartState(os, exe);
    {
      std::unique_lock lock(b.mu);
      b.autostartVia = state;
    }
    b.log.Printf("autostart: switched off in the settings (in place: %q)", state);
    return;
  }
  AutostartOutcome out = setAutostart(os, exe, true);
  {
    std::unique_lock lock(b.mu);
    b.autostartVia = out.mechanism;
  }
  if (out.err) b.log.Printf("autostart FAILED, the program will not start with Windows: %v", *out.err);
  else b.log.Printf("autostart: %s", out.description);
}

void startupAutostart(bridge& b, const std::string& exe) { startupAutostart(b, exe, systemAutostart()); }

}  // namespace qpb
