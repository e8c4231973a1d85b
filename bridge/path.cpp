#include "path.h"

#include <vector>

namespace qpb {

namespace {

bool isSepWin(char c) { return c == '\\' || c == '/'; }

// Cleans `rest` (after any volume prefix) with the given separator rules.
std::string cleanElements(std::string_view rest, char sep, bool (*isSep)(char)) {
  bool rooted = !rest.empty() && isSep(rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) i++;
    size_t start = i;
    while (i < rest.size() && !isSep(rest[i])) i++;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(elem);
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

}  // namespace

std::string cleanWindowsPath(std::string_view p) {
  std::string_view volume;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    volume = p.substr(0, 2);
  } else if (p.size() >= 2 && isSepWin(p[0]) && isSepWin(p[1])) {
    // UNC: \\host\share
    size_t i = 2;
    while (i < p.size() && !isSepWin(p[i])) i++;
    if (i < p.size()) {
      i++;
      while (i < p.size() && !isSepWin(p[i])) i++;
    }
    volume = p.substr(0, i);
  }
  std::string vol(volume);
  for (char& c : vol)
    if (c == '/') c = '\\';
  std::string rest = cleanElements(p.substr(volume.size()), '\\', isSepWin);
  if (rest.empty()) {
    if (vol.size() > 2 && vol[0] == '\\') return vol;  // a bare UNC share
    return vol + ".";
  }
  return vol + rest;
}

std::string cleanPosixPath(std::string_view p) {
  std::string out = cleanElements(p, '/', [](char c) { return c == '/'; });
  return out.empty() ? "." : out;
}

std::string cleanPath(std::string_view p) {
#ifdef _WIN32
  return cleanWindowsPath(p);
#else
  return cleanPosixPath(p);
#endif
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += kPathSep;
  s += b;
  return cleanPath(s);
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
  return joinPath(joinPath(a, b), c);
}

bool isPathSep(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

namespace {
size_t volumeLen(std::string_view p) {
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':') return 2;
#endif
  (void)p;
  return 0;
}
}  // namespace

std::string dirName(std::string_view p) {
  size_t vol = volumeLen(p);
  size_t i = p.size();
  while (i > vol && !isPathSep(p[i - 1])) i--;
  std::string dir = cleanPath(p.substr(0, i));
  return dir;
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && isPathSep(p.back())) p.remove_suffix(1);
  size_t i = p.size();
  while (i > 0 && !isPathSep(p[i - 1])) i--;
  std::string_view b = p.substr(i);
  if (b.empty()) return std::string(1, kPathSep);
  return std::string(b);
}

bool isWindowsAbs(std::string_view p) {
  if (p.size() >= 3 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
      isSepWin(p[2]))
    return true;
  return p.size() >= 2 && isSepWin(p[0]) && isSepWin(p[1]);
}

bool isAbsPath(std::string_view p) {
#ifdef _WIN32
  return isWindowsAbs(p);
#else
  return !p.empty() && p[0] == '/';
#endif
}

bool endsInDotOrBlank(std::string_view p) {
  while (!p.empty() && isSepWin(p.back())) p.remove_suffix(1);
  if (p.empty()) return false;
  size_t start = p.find_last_of("\\/");
  std::string_view last = p.substr(start == std::string_view::npos ? 0 : start + 1);
  if (last == "." || last == "..") return false;  // relative elements, not names
  return !last.empty() && (last.back() == '.' || last.back() == ' ');
}

bool isFolderPathUsable(std::string_view p) {
#ifdef _WIN32
  return isWindowsAbs(p) && !endsInDotOrBlank(p);
#else
  return isAbsPath(p);
#endif
}

}  // namespace qpb
