#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "detect.h"
#include "path.h"
#include "platform/sys.h"
#include "temp_dir.h"
#include "timeutil.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include "platform/win_text.h"
#else
#include <unistd.h>
#endif

using namespace qpb;
using qpb::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// A log that keeps its lines in memory.
struct captureLog {
  TempDir t;
  std::vector<std::string> lines;
  logger log{t / "detect.log", [this](const std::string& l) { lines.push_back(l.substr(20, l.size() - 21)); }};
};

// Local noon of a given day, so the logged date does not depend on the time zone.
WallTime localNoon(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void setTime(const std::string& path, WallTime t) { ASSERT_FALSE(fs::setModTime(path, t)) << path; }

// Sets environment variables for one test and puts the old values back.
class envScope {
 public:
  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, sys::getEnv(name));
    sys::setEnv(name, value);
  }
  ~envScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) sys::setEnv(it->first, it->second);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Makes a link (POSIX symlink, Windows symbolic link or junction) at `link`
// to the folder `target`; answers an empty text on success, else why not.
std::string makeFolderLink(const std::string& target, const std::string& link);

struct walkRecord {
  std::vector<std::string> paths;
  walkVisitor visitor() {
    return [this](const std::string& p, const fs::DirEntry&) { paths.push_back(p); };
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The invoicing program's config.ini

TEST(DetectConfigIni, CashRegisterValueRules) {
  struct Case {
    const char* ini;
    const char* want;
  } cases[] = {
      {"", "cash-register-data"},
      {"[main]\nOTHER=1\n", "cash-register-data"},
      {"CASH_REGISTER_PATH=\"C:\\Shop\\Data\"\n", "C:\\Shop\\Data"},
      {"cash_register_path=data2", "data2"},
      {"  \tCash_Register_Path=data2\r\n", "data2"},
      {"CASH_REGISTER_PATH =data2", "cash-register-data"},  // blank before "=": not the key
      {"CASH_REGISTER_PATH=\"\"\"", "cash-register-data"},
      {"CASH_REGISTER_PATH=   \r\n", "cash-register-data"},
      {"CASH_REGISTER_PATH=a\nCASH_REGISTER_PATH=b\n", "b"},
      {"CASH_REGISTER_PATH=a\r\nCASH_REGISTER_PATH=\"\"\r\n", "a"},
      {"CASH_REGISTER_PATH=  \" x y \"  ", " x y "},  // only quotes are removed inside them
      {"CASH_REGISTER_PATH=a\"b\"", "a\"b"},
      {"[x]\r\nCASH_REGISTER_PATH=D:\\Casa Marcat\\Ő\r\nNEXT=1", "D:\\Casa Marcat\\Ő"},
      {"# CASH_REGISTER_PATH=x", "cash-register-data"},
  };
  for (const auto& c : cases) EXPECT_EQ(cashRegisterValue(c.ini), c.want) << quote(c.ini);
}

TEST(DetectConfigIni, AbsoluteValuesStayOthersJoinTheFolder) {
  const std::string folder = joinPath(fs::tempDir(), "shop");
  for (const char* abs : {"C:\\Data", "c:/Data", "\\\\srv\\share\\d", "//srv/share"})
    EXPECT_EQ(resolveOldConfigValue(folder, abs), abs);
  for (const char* rel : {"data", "C:data", "../data", "sub/data"})
    EXPECT_EQ(resolveOldConfigValue(folder, rel), joinPath(folder, rel)) << rel;
  EXPECT_EQ(resolveOldConfigValue(folder, "../data"), joinPath(fs::tempDir(), "data"));
#ifdef _WIN32
  EXPECT_EQ(resolveOldConfigValue(folder, "\\data"), joinPath(folder, "data"));
#else
  // A native absolute path on this system stays as it is.
  EXPECT_EQ(resolveOldConfigValue(folder, "/srv/data"), "/srv/data");
#endif
}

TEST(DetectConfigIni, DirFromOldConfig) {
  TempDir t;
  const std::string shop = t.mkdir("shop");
  t.mkdir("shop/cash-register-data");
  t.mkdir("shop/data2");
  const std::string elsewhere = t.mkdir("elsewhere");

  // No Ledgrovax.exe: nothing, even with the default folder present.
  EXPECT_EQ(dirFromOldConfig(shop), "");
  // A folder named like the program does not count.
  t.mkdir("shop/Ledgrovax.exe");
  EXPECT_EQ(dirFromOldConfig(shop), "");
  qpb::testing::removeTree(t / "shop/Ledgrovax.exe");
  t.write("shop/Ledgrovax.exe", "MZ");

  struct Case {
    const char* name;
    std::optional<std::string> ini;  // nullopt: no config.ini
    std::string want;
  } cases[] = {
      {"no config.ini: the default", std::nullopt, joinPath(shop, "cash-register-data")},
      {"quoted absolute", "[Setari]\r\nCASH_REGISTER_PATH=\"" + elsewhere + "\"\r\n", elsewhere},
      {"relative", "CASH_REGISTER_PATH=data2\n", joinPath(shop, "data2")},
      {"missing folder", "CASH_REGISTER_PATH=nowhere\n", ""},
      {"only quotes keep the default", "CASH_REGISTER_PATH=\"\"\n", joinPath(shop, "cash-register-data")},
  };
  for (const auto& c : cases) {
    fs::removeFile(t / "shop/config.ini", true);
    if (c.ini) t.write("shop/config.ini", *c.ini);
    EXPECT_EQ(dirFromOldConfig(shop), c.want) << c.name;
  }
  fs::removeFile(t / "shop/config.ini", true);
  qpb::testing::removeTree(t / "shop/cash-register-data");
  EXPECT_EQ(dirFromOldConfig(shop), "");
}

// ---------------------------------------------------------------------------
// The bridge's own folder

TEST(DetectDataDir, OwnFolderChecksComeFirst) {
  TempDir t;
  captureLog cap;
  const std::string exeDir = t.mkdir("bridge");
  const std::string other = t.mkdir("other-data");
  t.write("bridge/Ledgrovax.exe", "MZ");
  t.write("bridge/config.ini", "CASH_REGISTER_PATH=\"" + other + "\"\n");

  auto viaIni = detectDataDir(exeDir, cap.log);
  EXPECT_EQ(viaIni.first, other);
  EXPECT_EQ(viaIni.second, "config.ini next to exe");

  const std::string beside = t.mkdir("bridge/cash-register-data");
  auto next = detectDataDir(exeDir, cap.log);
  EXPECT_EQ(next.first, beside);
  EXPECT_EQ(next.second, "next to exe");
  EXPECT_TRUE(cap.lines.empty());
}

// ---------------------------------------------------------------------------
// Roots from the environment

TEST(DetectRoots, FromTheEnvironmentInOrder) {
  TempDir t;
  const std::string home = t.mkdir("home");
  t.mkdir("home/Desktop");
  t.mkdir("home/Documents");  // no Downloads: left out
  t.mkdir("pub/Desktop");
  const std::string sysDrive = t.mkdir("sys");
  const std::string pf = t.mkdir("pf");
  // Folders that exist on this machine whatever the variables say.
  std::vector<std::string> tail;
  for (const char* d : {"D:\\", "E:\\"})
    if (fs::isDir(d)) tail.push_back(d);

  envScope env;
  env.set("USERPROFILE", home);
  env.set("PUBLIC", t / "pub");
  env.set("SystemDrive", sysDrive);
  env.set("ProgramFiles", pf);
  env.set("ProgramFiles(x86)", pf);  // the same folder twice is searched twice
  std::vector<std::string> want = {joinPath(home, "Desktop"), joinPath(home, "Documents"),
                                   joinPath(t / "pub", "Desktop"), home, sysDrive, pf, pf};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(searchRoots(), want);

  env.set("USERPROFILE", "");
  env.set("PUBLIC", "");
  env.set("ProgramFiles", t / "missing");
  env.set("ProgramFiles(x86)", "");
  want = {sysDrive};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(searchRoots(), want);

  // Without SystemDrive the system drive is C:.
  env.set("SystemDrive", "");
  want.clear();
  std::string c = cleanPath(std::string("C:") + kPathSep);
  if (fs::isDir(c)) want.push_back(c);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(searchRoots(), want);
}

// ---------------------------------------------------------------------------
// The walk

TEST(DetectWalk, OrderSkipListDotFoldersAndDepth) {
  TempDir t;
  const std::string r = t.path();
  t.write("b/x.txt", "");
  t.write("Zeta/y.txt", "");  // capitals sort first (byte order)
  t.write("a b/z.txt", "");
  for (const char* skipped : {"Temp", "node_modules", "AppData", "$Recycle.Bin", "Application Data", ".cache",
                              ".git", "WINDOWS"})
    t.write(std::string(skipped) + "/inside.txt", "");
  t.write("temp2/seen.txt", "");
  t.write("d1/d2/d3/d4/d5/d6/d7/d8.txt", "");

  walkRecord rec;
  long reads = 100;
  walk(r, 0, 6, reads, Clock::now() + std::chrono::minutes(1), rec.visitor());
  auto rel = [&](const std::string& p) { return p.substr(r.size() + 1); };
  std::vector<std::string> got;
  for (const auto& p : rec.paths) got.push_back(rel(p));
  auto J = [](std::initializer_list<const char*> parts) {
    std::string s;
    for (const char* p : parts) s = s.empty() ? p : joinPath(s, p);
    return s;
  };
  std::vector<std::string> want = {
      "$Recycle.Bin", ".cache", ".git", "AppData", "Application Data", "Temp", "WINDOWS", "Zeta", J({"Zeta", "y.txt"}),
      "a b", J({"a b", "z.txt"}), "b", J({"b", "x.txt"}), "d1", J({"d1", "d2"}), J({"d1", "d2", "d3"}),
      J({"d1", "d2", "d3", "d4"}), J({"d1", "d2", "d3", "d4", "d5"}), J({"d1", "d2", "d3", "d4", "d5", "d6"}),
      // d7 is seen (seven levels down) but not listed, so d8.txt is not.
      J({"d1", "d2", "d3", "d4", "d5", "d6", "d7"}), "node_modules", "temp2", J({"temp2", "seen.txt"})};
  EXPECT_EQ(got, want);
  // Listed: the root, Zeta, a b, b, d1..d6 and temp2.
  EXPECT_EQ(reads, 100 - 11);
}

TEST(DetectWalk, SkipListNames) {
  for (const char* n : {"windows", "Windows", "$RECYCLE.BIN", "System Volume Information", "node_modules", ".git",
                        "WindowsApps", "temp", "TMP", "AppData", "Application Data", "ProgramData", "Library",
                        "PerfLogs", "MSOCache", "Recovery", "OneDriveTemp"})
    EXPECT_TRUE(inSkipList(n)) << n;
  for (const char* n : {"temp2", "Windows.old", "Program Files", "appdata ", "Temp.d", "Ţemp"})
    EXPECT_FALSE(inSkipList(n)) << n;
}

TEST(DetectWalk, ReadBudgetIsSharedAndFailedListingsAreFree) {
  TempDir t;
  t.write("r1/a/x/deep.txt", "");
  t.mkdir("r1/b/cash-register-data");
  t.mkdir("r2/cash-register-data");

  walkRecord missing;
  long reads = 2;
  walk(t / "nothing-here", 0, 6, reads, Clock::now() + std::chrono::minutes(1), missing.visitor());
  EXPECT_TRUE(missing.paths.empty());
  EXPECT_EQ(reads, 2);

  // Two reads: r1 and r1/a are listed; r1/a/x and r1/b are seen but not listed.
  walkRecord rec;
  walk(t / "r1", 0, 6, reads, Clock::now() + std::chrono::minutes(1), rec.visitor());
  EXPECT_EQ(rec.paths, (std::vector<std::string>{t / "r1/a", t / "r1/a/x", t / "r1/b"}));
  EXPECT_EQ(reads, 0);

  // The budget is shared by the roots: with one read the second root is not searched.
  captureLog cap;
  auto none = searchDisks({t / "r1/b", t / "r2"}, searchLimits{std::chrono::minutes(1), 0}, cap.log);
  EXPECT_EQ(none.first, "");
  auto first = searchDisks({t / "r1/b", t / "r2"}, searchLimits{std::chrono::minutes(1), 1}, cap.log);
  EXPECT_EQ(first.first, t / "r1/b/cash-register-data");
  EXPECT_EQ(cap.lines.size(), 1u);
}

TEST(DetectWalk, DeadlineStopsListingButListedFoldersFinish) {
  TempDir t;
  t.write("a/inside.txt", "");
  t.write("b/inside.txt", "");
  t.write("c.txt", "");

  walkRecord late;
  long reads = 10;
  walk(t.path(), 0, 6, reads, Clock::now() - std::chrono::milliseconds(1), late.visitor());
  EXPECT_TRUE(late.paths.empty());
  EXPECT_EQ(reads, 10);

  // The deadline passes while the root's first entry is visited: the root's
  // other entries are still visited, no further folder is listed.
  std::vector<std::string> seen;
  auto deadline = Clock::now() + std::chrono::milliseconds(300);
  walk(t.path(), 0, 6, reads, deadline, [&](const std::string& p, const fs::DirEntry&) {
    if (seen.empty()) std::this_thread::sleep_until(deadline + std::chrono::milliseconds(50));
    seen.push_back(p);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{t / "a", t / "b", t / "c.txt"}));
  EXPECT_EQ(reads, 9);
}

TEST(DetectWalk, LinksToFoldersAreNeitherEnteredNorCandidates) {
  TempDir t;
  const std::string target = t.mkdir("outside/target");
  t.mkdir("outside/target/cash-register-data");
  const std::string root = t.mkdir("root");
  std::string why = makeFolderLink(target, t / "root/link");
  if (why.empty()) why = makeFolderLink(t / "outside/target/cash-register-data", t / "root/cash-register-data");
  if (!why.empty()) GTEST_SKIP() << "cannot make a folder link here: " << why;
  ASSERT_TRUE(fs::isDir(t / "root/link/cash-register-data"));

  walkRecord rec;
  long reads = 100;
  walk(root, 0, 6, reads, Clock::now() + std::chrono::minutes(1), rec.visitor());
  EXPECT_EQ(rec.paths, (std::vector<std::string>{t / "root/cash-register-data", t / "root/link"}));
  EXPECT_EQ(reads, 99);
  captureLog cap;
  EXPECT_EQ(searchDisks({root}, searchLimits{}, cap.log), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_TRUE(cap.lines.empty());
}

// ---------------------------------------------------------------------------
// Candidates

TEST(DetectCandidates, LastUseIsTheNewestOfTheFolderAndItsSubfolders) {
  TempDir t;
  const std::string d = t.mkdir("data");
  t.mkdir("data/executate");
  t.mkdir("data/raspuns");
  setTime(t / "data/executate", localNoon(2024, 3, 1));
  setTime(t / "data/raspuns", localNoon(2024, 5, 1));
  setTime(d, localNoon(2024, 4, 1));
  EXPECT_EQ(lastUse(d), localNoon(2024, 5, 1));
  qpb::testing::removeTree(t / "data/raspuns");
  setTime(d, localNoon(2024, 2, 1));
  EXPECT_EQ(lastUse(d), localNoon(2024, 3, 1));
  EXPECT_EQ(lastUse(t / "missing"), WallTime{});
}

TEST(DetectCandidates, DuplicatesIgnoringCaseNewestWinsTiesGoToTheFirst) {
  TempDir t;
  const std::string a = t.mkdir("Ăla-Ő");
  const std::string b = t.mkdir("b");
  const std::string c = t.mkdir("c");
  setTime(a, localNoon(2024, 1, 10));
  setTime(b, localNoon(2024, 1, 12));
  setTime(c, localNoon(2024, 1, 12));

  candList list;
  list.add(a, "first");
  list.add(t / "ăLA-ő", "same folder, other case");  // Romanian and Hungarian letters fold too
  ASSERT_EQ(list.items().size(), 1u);
  EXPECT_EQ(list.items()[0].src, "first");
  EXPECT_EQ(list.newest()->dir, a);

  list.add(b, "second");
  list.add(c, "third");
  list.add(t / "B", "case of b");
  ASSERT_EQ(list.items().size(), 3u);
  EXPECT_EQ(list.newest()->dir, b);  // c has the same time: the first found stays
  setTime(c, localNoon(2024, 1, 13));
  candList again;
  for (const auto& d : {a, b, c}) again.add(d, "x");
  EXPECT_EQ(again.newest()->dir, c);
  EXPECT_EQ(candList().newest(), nullptr);
}

TEST(DetectSearch, SourcesLogLinesAndChoice) {
  TempDir t;
  // Root 1: a shop whose config.ini names a relative folder, and one whose
  // config.ini names a missing folder but has the default beside it.
  t.write("r1/Shop/Ledgrovax.exe", "MZ");
  t.write("r1/Shop/config.ini", "[Setari]\r\nCASH_REGISTER_PATH=\"Bonuri\"\r\n");
  const std::string bonuri = t.mkdir("r1/Shop/Bonuri");
  t.write("r1/Vechi/LEDGROVAX.EXE", "MZ");
  t.write("r1/Vechi/config.ini", "CASH_REGISTER_PATH=Z:\\gone\n");
  const std::string vechi = t.mkdir("r1/Vechi/cash-register-data");
  // Root 2: a plain folder in capitals, deep inside; one too deep (newest of all).
  const std::string caps = t.mkdir("r2/1/2/3/4/5/6/CASH-REGISTER-DATA");
  const std::string tooDeep = t.mkdir("r2/x1/x2/x3/x4/x5/x6/x7/cash-register-data");
  // Inside folders the search never enters.
  const std::string inTemp = t.mkdir("r2/TEMP/cash-register-data");
  const std::string inDot = t.mkdir("r2/.config/cash-register-data");
  t.write("r2/node_modules/pkg/Ledgrovax.exe", "MZ");
  t.mkdir("r2/node_modules/pkg/cash-register-data");

  setTime(bonuri, localNoon(2024, 6, 1));
  setTime(vechi, localNoon(2023, 12, 24));
  setTime(caps, localNoon(2024, 6, 3));
  for (const auto& d : {tooDeep, inTemp, inDot, t / "r2/node_modules/pkg/cash-register-data"})
    setTime(d, localNoon(2025, 1, 1));

  captureLog cap;
  // r1 twice: what is found again is ignored.
  auto got = searchDisks({t / "r1", t / "r2", t / "r1"}, searchLimits{}, cap.log);
  EXPECT_EQ(got.first, caps);
  EXPECT_EQ(got.second, "folder search");
  // Vechi's program is met under a capital-letter name and its config.ini names
  // nothing that exists: the default folder beside it is taken.
  std::vector<std::string> want = {
      "candidate folder: " + bonuri + " (config.ini of " + (t / "r1/Shop/Ledgrovax.exe") + ", last used 2024-06-01)",
      "candidate folder: " + vechi + " (next to " + (t / "r1/Vechi/LEDGROVAX.EXE") + ", last used 2023-12-24)",
      "candidate folder: " + caps + " (folder search, last used 2024-06-03)",
  };
  EXPECT_EQ(cap.lines, want);

  // The same time for two candidates: the first found wins.
  setTime(caps, localNoon(2024, 6, 1));
  captureLog tie;
  EXPECT_EQ(searchDisks({t / "r1", t / "r2"}, searchLimits{}, tie.log).first, bonuri);
}

// ---------------------------------------------------------------------------

namespace {

#ifdef _WIN32
// The layout of a mount-point (junction) reparse buffer.
struct mountPointBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  WCHAR PathBuffer[1024];
};

std::string makeJunction(const std::string& target, const std::string& link) {
  std::wstring wtarget = win::wide(target);
  std::wstring subst = L"\\??\\" + wtarget;
  if (!CreateDirectoryW(win::wide(link).c_str(), nullptr)) return "CreateDirectoryW failed";
  HANDLE h = CreateFileW(win::wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(win::wide(link).c_str());
    return "cannot open the junction folder";
  }
  mountPointBuffer buf{};
  buf.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  WORD substBytes = static_cast<WORD>(subst.size() * sizeof(WCHAR));
  WORD printBytes = static_cast<WORD>(wtarget.size() * sizeof(WCHAR));
  buf.SubstituteNameOffset = 0;
  buf.SubstituteNameLength = substBytes;
  buf.PrintNameOffset = substBytes + sizeof(WCHAR);
  buf.PrintNameLength = printBytes;
  memcpy(buf.PathBuffer, subst.c_str(), substBytes + sizeof(WCHAR));
  memcpy(reinterpret_cast<char*>(buf.PathBuffer) + buf.PrintNameOffset, wtarget.c_str(), printBytes + sizeof(WCHAR));
  buf.ReparseDataLength = static_cast<WORD>(8 + substBytes + printBytes + 2 * sizeof(WCHAR));
  DWORD done = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buf, buf.ReparseDataLength + 8, nullptr, 0, &done, nullptr);
  DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) {
    RemoveDirectoryW(win::wide(link).c_str());
    return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(code);
  }
  return "";
}

std::string makeFolderLink(const std::string& target, const std::string& link) {
  // SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE. Some
  // emulations answer success without making anything, so the link is looked for.
  std::string symlinkErr;
  if (!CreateSymbolicLinkW(win::wide(link).c_str(), win::wide(target).c_str(), 0x1 | 0x2))
    symlinkErr = "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
  else if (GetFileAttributesW(win::wide(link).c_str()) == INVALID_FILE_ATTRIBUTES)
    symlinkErr = "CreateSymbolicLinkW answered success but made no link";
  else
    return "";
  std::string junctionErr = makeJunction(target, link);
  if (junctionErr.empty()) return "";
  return symlinkErr + "; " + junctionErr;
}
#else
std::string makeFolderLink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return "symlink failed";
  return "";
}
#endif

}  // namespace

// The invoicing program writes config.ini in the ANSI code page: on a Romanian
// Windows (1250) "Ş" is the single byte 0xAA. Runs in its own test entry with
// that code page (see tests/CMakeLists.txt); elsewhere it cannot show anything.
TEST(DetectConfigIni, AnsiCodePageValueFindsTheFolder) {
#ifdef _WIN32
  if (GetACP() != 1250) {
    if (sys::getEnv("QPB_EXPECT_ACP") == "1250") FAIL() << "the code page is " << GetACP() << ", not 1250";
    GTEST_SKIP() << "needs the ANSI code page 1250";
  }
  TempDir t;
  const std::string shop = t.mkdir("shop");
  t.write("shop/Ledgrovax.exe", "MZ");
  const std::string data = t.mkdir("Bonuri fiscale \xC5\x9E");  // UTF-8 "Ş"
  // The temporary folder's path is plain ASCII, so it reads the same in both code pages.
  t.write("shop/config.ini", "[setari]\r\nCASH_REGISTER_PATH=" + t.path() + "\\Bonuri fiscale \xAA\r\n");
  EXPECT_EQ(dirFromOldConfig(shop), data);
  // A value already in UTF-8 stays as it is.
  t.write("shop/config.ini", "CASH_REGISTER_PATH=" + data + "\r\n");
  EXPECT_EQ(dirFromOldConfig(shop), data);
#else
  // Natively the bytes are a path as they stand: a Latin-1 or 1250 byte names
  // the folder whose name holds that byte.
  TempDir t;
  const std::string shop = t.mkdir("shop");
  t.write("shop/Ledgrovax.exe", "MZ");
  const std::string data = t.mkdir("Bonuri fiscale \xAA");
  t.write("shop/config.ini", "CASH_REGISTER_PATH=" + data + "\r\n");
  EXPECT_EQ(dirFromOldConfig(shop), data);
#endif
}
