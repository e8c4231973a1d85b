#include <gtest/gtest.h>

#include "path.h"

using namespace qpb;

TEST(Path, WindowsCleaning) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"C:/cash-register-data/", "C:\\cash-register-data"},
      {"C:\\\\a\\\\b\\", "C:\\a\\b"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"a/b/../../..", ".."},
      {"", "."},
      {"D:\\Ledgrovax\\..\\..\\data", "D:\\data"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.out) << c.in;
}

TEST(Path, PosixCleaningAndJoin) {
  EXPECT_EQ(cleanPosixPath("/a//b/./c/../"), "/a/b");
  EXPECT_EQ(cleanPosixPath("/../x"), "/x");
  EXPECT_EQ(cleanPosixPath(""), ".");
#ifndef _WIN32
  EXPECT_EQ(joinPath("/data", "executate", "1234567.txt"), "/data/executate/1234567.txt");
  EXPECT_EQ(dirName("/a/b/c.exe"), "/a/b");
  EXPECT_EQ(baseName("/a/b/c.exe"), "c.exe");
#else
  EXPECT_EQ(joinPath("C:\\data", "executate", "1234567.txt"), "C:\\data\\executate\\1234567.txt");
  EXPECT_EQ(dirName("C:\\a\\b\\c.exe"), "C:\\a\\b");
  EXPECT_EQ(baseName("C:\\a\\b\\c.exe"), "c.exe");
#endif
}

TEST(Path, WindowsAbsolute) {
  EXPECT_TRUE(isWindowsAbs("C:\\x"));
  EXPECT_TRUE(isWindowsAbs("d:/x"));
  EXPECT_TRUE(isWindowsAbs("\\\\srv\\share"));
  EXPECT_TRUE(isWindowsAbs("//srv/share"));
  EXPECT_FALSE(isWindowsAbs("C:x"));
  EXPECT_FALSE(isWindowsAbs("\\x"));
  EXPECT_FALSE(isWindowsAbs("data"));
}

// Folders from the POS page: only an absolute path can be the data folder, and
// on Windows no last element that Windows would cut ("data. ." opens "data").
TEST(Path, FolderPathsUsableAsDataFolder) {
  for (const char* p : {"C:\\data.", "C:\\data. .", "C:\\data ", "\\\\srv\\share\\x.", "C:\\a\\b.\\"})
    EXPECT_TRUE(endsInDotOrBlank(p)) << p;
  for (const char* p : {"C:\\data", "C:\\.data", "C:\\a.b\\c", "C:\\", ".", "..", "C:\\x\\.."})
    EXPECT_FALSE(endsInDotOrBlank(p)) << p;
#ifdef _WIN32
  for (const char* p : {"C:\\cash-register-data", "d:\\x", "\\\\srv\\share\\data"})
    EXPECT_TRUE(isFolderPathUsable(p)) << p;
  for (const char* p : {"", ".", "..", "C:.", "C:data", "\\tmp\\x", "data", "C:\\x\\data. .", "C:\\data "})
    EXPECT_FALSE(isFolderPathUsable(p)) << p;
#else
  for (const char* p : {"/srv/data", "/", "/x/data. ."}) EXPECT_TRUE(isFolderPathUsable(p)) << p;
  for (const char* p : {"", ".", "..", "data", "C:\\data", "\\tmp\\x"}) EXPECT_FALSE(isFolderPathUsable(p)) << p;
#endif
}
