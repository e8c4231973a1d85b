#include "detect.h"

#include <array>

#include "path.h"
#include "platform/sys.h"
#include "text.h"

namespace qpb {

namespace {

using Clock = std::chrono::steady_clock;

// Folder names the search never enters (compared in lower case).
constexpr std::array<std::string_view, 16> kSkipList = {
    "windows", "$recycle.bin", "system volume information", "node_modules", ".git", "windowsapps",
    "temp",    "tmp",          "appdata",                   "application data", "programdata", "library",
    "perflogs", "msocache",    "recovery",                  "onedrivetemp",
};

constexpr std::string_view kIniKey = "CASH_REGISTER_PATH=";

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// equalFold allocates on every call and the search compares every entry it
// lists, nearly all plain ASCII: for ASCII names simple case folding is
// exactly ASCII lower-casing, so those compare in place.
bool nameEqualsFolded(std::string_view name, std::string_view folded) {
  if (!isASCII(name)) return foldCase(name) == folded;
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != folded[i]) return false;
  }
  return true;
}

const std::string& foldedDataDirName() {
  static const std::string s = foldCase(kDataDirName);
  return s;
}

const std::string& foldedInvoicingExe() {
  static const std::string s = foldCase(kInvoicingExe);
  return s;
}

// path is one buffer reused for every entry below the folder (the search
// meets hundreds of thousands of entries); it is restored before returning.
void walkIn(std::string& path, int depth, int deepest, long& reads, Clock::time_point deadline,
            const walkVisitor& visit) {
  if (depth > deepest || reads <= 0) return;
  if (Clock::now() > deadline) return;
  auto list = fs::listDir(path);
  if (list.err) return;
  reads--;
  const size_t folderLen = path.size();
  // Entry names hold no separators, so appending one is the same as joining.
  if (path.empty() || !isPathSep(path.back())) path += kPathSep;
  const size_t stem = path.size();
  for (const fs::DirEntry& e : list.value) {
    path.resize(stem);
    path += e.name;
    visit(path, e);
    if (e.kind == fs::EntryKind::dir && !e.name.starts_with('.') && !inSkipList(e.name))
      walkIn(path, depth + 1, deepest, reads, deadline, visit);
  }
  path.resize(folderLen);
}

}  // namespace

void candList::add(const std::string& dir, const std::string& src) {
  std::string folded = foldCase(dir);
  for (const std::string& f : folded_)
    if (f == folded) return;
  items_.push_back(cand{dir, src, lastUse(dir)});
  folded_.push_back(std::move(folded));
}

const cand* candList::newest() const {
  const cand* best = nullptr;
  for (const cand& c : items_)
    if (!best || c.mtime > best->mtime) best = &c;
  return best;
}

bool inSkipList(std::string_view name) {
  std::string lower = isASCII(name) ? lowerASCII(name) : lowerUnicode(name);
  for (std::string_view s : kSkipList)
    if (lower == s) return true;
  return false;
}

void walk(const std::string& folder, int depth, int deepest, long& reads, Clock::time_point deadline,
          const walkVisitor& visit) {
  std::string path = folder;
  walkIn(path, depth, deepest, reads, deadline, visit);
}

std::string cashRegisterValue(std::string_view iniText) {
  std::string value = kDataDirName;
  size_t pos = 0;
  while (pos < iniText.size()) {
    size_t end = iniText.find('\n', pos);
    if (end == std::string_view::npos) end = iniText.size();
    // The carriage return of a CRLF line end goes with the trimmed white space.
    std::string line = trimSpace(iniText.substr(pos, end - pos));
    pos = end + 1;
    if (!hasPrefixFoldASCII(line, kIniKey)) continue;
    std::string rest = trimSpace(std::string_view(line).substr(kIniKey.size()));
    size_t first = rest.find_first_not_of('"');
    if (first == std::string::npos) continue;  // empty, or only quotes
    size_t last = rest.find_last_not_of('"');
    value = rest.substr(first, last - first + 1);
  }
  return value;
}

std::string resolveOldConfigValue(const std::string& folder, const std::string& value) {
  // Values are Windows paths; on other systems a native absolute path also stays as it is.
  if (isWindowsAbs(value) || isAbsPath(value)) return value;
  return joinPath(folder, value);
}

std::string dirFromOldConfig(const std::string& folder) {
  if (!fs::isFile(joinPath(folder, kInvoicingExe))) return "";
  std::string value = kDataDirName;
  auto ini = fs::readFile(joinPath(folder, "config.ini"));
  // Written by a Windows program, possibly in the ANSI code page.
  if (!ini.err) value = fs::pathFromForeignText(cashRegisterValue(ini.value));
  std::string dir = resolveOldConfigValue(folder, value);
  return fs::isDir(dir) ? dir : "";
}

WallTime lastUse(const std::string& folder) {
  WallTime latest{};
  bool any = false;
  for (const std::string& p : {folder, joinPath(folder, "executate"), joinPath(folder, "raspuns")}) {
    fs::FileStat st = fs::stat(p);
    if (!st.exists) continue;
    if (!any || st.mtime > latest) latest = st.mtime;
    any = true;
  }
  return latest;
}

std::vector<std::string> searchRoots() {
  std::string home = sys::getEnv("USERPROFILE");
  std::string pub = sys::getEnv("PUBLIC");
  std::string drive = sys::getEnv("SystemDrive");
  std::string programFiles = sys::getEnv("ProgramFiles");
  std::string programFilesX86 = sys::getEnv("ProgramFiles(x86)");
  std::vector<std::string> want;
  if (!home.empty()) {
    want.push_back(joinPath(home, "Desktop"));
    want.push_back(joinPath(home, "Downloads"));
    want.push_back(joinPath(home, "Documents"));
  }
  if (!pub.empty()) want.push_back(joinPath(pub, "Desktop"));
  if (!home.empty()) want.push_back(cleanPath(home));
  want.push_back(cleanPath((drive.empty() ? std::string("C:") : drive) + kPathSep));
  if (!programFiles.empty()) want.push_back(cleanPath(programFiles));
  if (!programFilesX86.empty()) want.push_back(cleanPath(programFilesX86));
  want.push_back("D:\\");
  want.push_back("E:\\");
  std::vector<std::string> roots;
  for (std::string& r : want)
    if (fs::isDir(r)) roots.push_back(std::move(r));
  return roots;
}

std::pair<std::string, std::string> searchDisks(const std::vector<std::string>& roots, const searchLimits& limits,
                                                logger& log) {
  const Clock::time_point deadline = Clock::now() + limits.time;
  long reads = limits.reads;
  candList cands;
  // Works from the listing alone; only matching names touch the disk again.
  walkVisitor visit = [&](const std::string& path, const fs::DirEntry& e) {
    if (e.kind == fs::EntryKind::dir) {
      if (nameEqualsFolded(e.name, foldedDataDirName())) cands.add(path, "folder search");
      return;
    }
    if (!nameEqualsFolded(e.name, foldedInvoicingExe())) return;
    std::string folder = dirName(path);
    if (std::string d = dirFromOldConfig(folder); !d.empty()) {
      cands.add(d, "config.ini of " + path);
    } else if (std::string next = joinPath(folder, kDataDirName); fs::isDir(next)) {
      cands.add(next, "next to " + path);
    }
  };
  for (const std::string& root : roots) {
    if (Clock::now() > deadline || reads <= 0) break;
    walk(root, 0, limits.deepest, reads, deadline, visit);
  }

  const cand* chosen = cands.newest();
  if (!chosen) return {"", ""};
  for (const cand& c : cands.items())
    log.Printf("candidate folder: %s (%s, last used %s)", c.dir, c.src, localDate(c.mtime));
  return {chosen->dir, chosen->src};
}

std::pair<std::string, std::string> detectDataDir(const std::string& exeDir, logger& log) {
  std::string beside = joinPath(exeDir, kDataDirName);
  if (fs::isDir(beside)) return {beside, "next to exe"};
  if (std::string d = dirFromOldConfig(exeDir); !d.empty()) return {d, "config.ini next to exe"};
  return searchDisks(searchRoots(), searchLimits{}, log);
}

void startupDetect(config& cfg, const std::string& exeDir, const std::string& cfgPath, logger& log) {
  auto [dir, src] = detectDataDir(exeDir, log);
  cfg.Dir = dir;
  cfg.DirSource = src;
  if (!dir.empty()) {
    log.Printf("folder detected: %s (%s)", dir, src);
  } else {
    log.Printf("folder NOT found — the POS page will show the problem; set \"dir\" in %s", cfgPath);
  }
  if (Err e = saveConfig(cfgPath, cfg, &log)) log.Printf("cannot save config: %v", *e);
}

}  // namespace qpb
