#include "config.h"

#include "build_settings.h"
#include "identity.h"
#include "json_in.h"
#include "json_out.h"
#include "logger.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "text.h"

namespace qpb {

std::string config::posURL() const { return PosURL.empty() ? kBuiltinPosURL : PosURL; }
std::string config::updateURL() const { return UpdateURL.empty() ? kBuiltinUpdateURL : UpdateURL; }

std::string stateDir(const std::string& exeDir) {
  std::string probe = joinPath(exeDir, ".write-test");
  if (probe.empty()) probe = ".write-test";
  if (!fs::writeFile(probe, "")) {
    fs::removeFile(probe);
    return exeDir;
  }
  std::string base = sys::getEnv("LOCALAPPDATA");
  if (base.empty()) base = sys::getEnv("APPDATA");
  std::string dir = base.empty() ? std::string(kName) : joinPath(base, kName);
  fs::makeDirs(dir);
  return dir;
}

namespace {

// The members of the settings file in record order, empty optional members left out.
std::vector<std::pair<std::string, std::string>> members(const config& c) {
  std::vector<std::pair<std::string, std::string>> m;
  m.emplace_back("dir", jsonString(c.Dir));
  if (!c.DirSource.empty()) m.emplace_back("dir_source", jsonString(c.DirSource));
  m.emplace_back("port", std::to_string(c.Port));
  if (!c.Origins.empty()) m.emplace_back("origins", "");  // list: written by the callers
  if (c.Autostart) m.emplace_back("autostart", *c.Autostart ? "true" : "false");
  if (!c.UpdateURL.empty()) m.emplace_back("update_url", jsonString(c.UpdateURL));
  if (!c.PosURL.empty()) m.emplace_back("pos_url", jsonString(c.PosURL));
  if (c.Dev) m.emplace_back("dev", "true");
  if (c.CardTerminal) m.emplace_back("card_terminal", "true");
  return m;
}

std::mutex saveMu;  // saves of the settings file one at a time

}  // namespace

std::string encodeConfigFile(const config& c) {
  std::string out = "{\n";
  auto m = members(c);
  for (size_t i = 0; i < m.size(); i++) {
    out += "  " + jsonString(m[i].first) + ": ";
    if (m[i].first == "origins") {
      out += "[\n";
      for (size_t k = 0; k < c.Origins.size(); k++) {
        out += "    " + jsonString(c.Origins[k]);
        out += k + 1 < c.Origins.size() ? ",\n" : "\n";
      }
      out += "  ]";
    } else {
      out += m[i].second;
    }
    out += i + 1 < m.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

std::string encodeConfigCompact(const config& c) {
  std::string out = "{";
  auto m = members(c);
  for (size_t i = 0; i < m.size(); i++) {
    if (i) out += ',';
    out += jsonString(m[i].first) + ":";
    if (m[i].first == "origins") {
      out += '[';
      for (size_t k = 0; k < c.Origins.size(); k++) {
        if (k) out += ',';
        out += jsonString(c.Origins[k]);
      }
      out += ']';
    } else {
      out += m[i].second;
    }
  }
  out += "}";
  return out;
}

Result<config> decodeConfig(const std::string& text) {
  // A byte-order mark is not JSON (nlohmann would skip it silently).
  if (startsWith(text, "\xEF\xBB\xBF")) return Result<config>::fail("invalid character 'ï' looking for beginning of value");
  JValue probe;
  try {
    probe = JValue::parse(text);  // the whole file must be one JSON value
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (auto p = msg.find("] "); p != std::string::npos && msg[0] == '[') msg.erase(0, p + 2);
    return Result<config>::fail(msg);
  }
  config c;
  JsonFields f(probe);
  Err e;
  if ((e = f.checkObject("config")) || (e = f.text("dir", c.Dir)) || (e = f.text("dir_source", c.DirSource)) ||
      (e = f.int32("port", c.Port)) || (e = f.textList("origins", c.Origins)) ||
      (e = f.optionalFlag("autostart", c.Autostart)) || (e = f.text("update_url", c.UpdateURL)) ||
      (e = f.text("pos_url", c.PosURL)) || (e = f.flag("dev", c.Dev)) || (e = f.flag("card_terminal", c.CardTerminal)))
    return Result<config>::fail(*e);
  if (c.Port < 1 || c.Port > 65535) c.Port = 7788;
  c.Dir = trimSpace(c.Dir);
  return Result<config>::ok(std::move(c));
}

Result<config> loadConfig(const std::string& path) {
  auto data = fs::readFile(path);
  if (data.err) {
    if (fs::isMissing(path)) return Result<config>::ok(config{});
    return Result<config>::fail(*data.err);
  }
  return decodeConfig(data.value);
}

namespace {

// A settings file the program cannot use (a byte-order mark from an older
// Notepad, a typing slip) still holds the shop's choices: it is moved aside
// rather than written over.
Err keepUnreadable(const std::string& path, logger* log) {
  auto data = fs::readFile(path);
  if (data.err ? fs::isMissing(path) : !decodeConfig(data.value).err) return std::nullopt;
  std::string kept = path + kUnreadableSuffix;
  if (Err e = fs::renameReplace(path, kept)) return e;
  if (log) log->Printf("config %s unreadable, kept as %s", path, kept);
  return std::nullopt;
}

}  // namespace

Err saveConfig(const std::string& path, const config& c, logger* log) {
  std::string content = encodeConfigFile(c) + "\n";
  std::lock_guard lock(saveMu);
  if (Err e = keepUnreadable(path, log)) return e;
  std::string tmp = path + ".tmp";
  if (Err e = fs::writeFile(tmp, content)) return e;
  if (Err e = fs::renameReplace(tmp, path)) return e;
  return std::nullopt;
}

}  // namespace qpb
