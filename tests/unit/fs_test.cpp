// The platform layer's file calls where hostile or odd entries meet them: NUL
// bytes in paths, links and FIFOs in the data folder, far-future times, and the
// difference between a missing file and one that cannot be examined.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "config.h"
#include "path.h"
#include "platform/fs.h"
#include "temp_dir.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace qpb;
using namespace std::chrono_literals;
using qpb::testing::TempDir;

namespace {

bool saysInvalidArgument(const Err& e) { return e && lowerASCII(*e).find("invalid argument") != std::string::npos; }

// Sets a modification time that a nanosecond clock cannot hold (year 2300).
void setFarFutureTime(const std::string& path) {
  constexpr long long kYear2300 = 10413792000LL;  // seconds since 1970
#ifdef _WIN32
  HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  unsigned long long v = (kYear2300 + 11644473600ULL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, &ft, &ft));
  CloseHandle(h);
#else
  struct timespec ts[2] = {{kYear2300, 0}, {kYear2300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
#endif
}

}  // namespace

// The system would stop at the NUL and act on the shorter path; every call
// refuses such a path instead, and the existence tests call it absent.
TEST(PlatformFs, PathsWithNulAreRefused) {
  TempDir t;
  const std::string dir = t.mkdir("casa");
  t.write("casa/x", "data");
  const std::string withNul = dir + std::string(1, '\0') + "x";
  ASSERT_TRUE(fs::isDir(dir));

  EXPECT_FALSE(fs::isDir(withNul));
  EXPECT_FALSE(fs::isFile(dir + std::string(1, '\0')));
  EXPECT_FALSE(fs::exists(withNul));
  EXPECT_FALSE(fs::isMissing(withNul));
  EXPECT_TRUE(saysInvalidArgument(fs::readFile(joinPath(dir, "x") + std::string(1, '\0')).err));
  EXPECT_TRUE(saysInvalidArgument(fs::writeFile(withNul, "x")));
  EXPECT_TRUE(saysInvalidArgument(fs::writeNewFileDurable(withNul, "x")));
  EXPECT_TRUE(saysInvalidArgument(fs::listDir(withNul).err));
  EXPECT_TRUE(saysInvalidArgument(fs::makeDirs(withNul + "/sub")));
  EXPECT_TRUE(saysInvalidArgument(fs::removeFile(joinPath(dir, "x") + std::string(1, '\0'), true)));
  EXPECT_TRUE(saysInvalidArgument(fs::renameReplace(joinPath(dir, "x"), withNul)));
  EXPECT_EQ(fs::readFile(joinPath(dir, "x")).value, "data");  // nothing was written over or moved
  EXPECT_EQ(fs::listDir(dir).value.size(), 1u);
}

TEST(PlatformFs, NewFileReplacesWhatStandsThere) {
  TempDir t;
  const std::string tmp = t / "1234567.tmp";
  t.write("1234567.tmp", "an old, longer content");
  ASSERT_FALSE(fs::writeNewFileDurable(tmp, "new"));
  EXPECT_EQ(fs::readFile(tmp).value, "new");
  // A folder in the way is not removed.
  const std::string folder = t.mkdir("2345678.tmp");
  EXPECT_TRUE(fs::writeNewFileDurable(folder, "x"));
  EXPECT_TRUE(fs::isDir(folder));
}

// Answer files with a date past 2262 are not older than any limit.
TEST(PlatformFs, FarFutureTimesStayInTheFuture) {
  TempDir t;
  const std::string f = t.write("1234567.nrb", "x");
  setFarFutureTime(f);
  fs::FileStat st = fs::stat(f);
  ASSERT_TRUE(st.exists);
  EXPECT_GT(st.mtime, std::chrono::system_clock::now() + 100 * 365 * 24h);
  EXPECT_GT(fromUnixMillis(10413792000000LL), std::chrono::system_clock::now() + 100 * 365 * 24h);
  EXPECT_EQ(fromUnixMillis(LLONG_MAX), WallTime::max());
}

#ifndef _WIN32
// A link at the temporary name is replaced, never written through.
TEST(PlatformFs, NewFileDoesNotFollowALink) {
  TempDir t;
  const std::string victim = t.write("victim.txt", "keep me");
  const std::string tmp = t / "1234567.tmp";
  ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
  ASSERT_FALSE(fs::writeNewFileDurable(tmp, "receipt"));
  EXPECT_EQ(fs::readFile(victim).value, "keep me");
  struct ::stat st;
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(fs::readFile(tmp).value, "receipt");
}

// A FIFO neither holds a read nor a write: nobody ever writes into it.
TEST(PlatformFs, FifosNeverBlock) {
  TempDir t;
  const std::string answer = t / "1234567.nrb";
  const std::string tmp = t / "1234567.tmp";
  ASSERT_EQ(::mkfifo(answer.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0);
  auto read = std::async(std::launch::async, [&] { return fs::readFile(answer); });
  auto write = std::async(std::launch::async, [&] { return fs::writeNewFileDurable(tmp, "receipt"); });
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready) << "reading a FIFO hangs";
  ASSERT_EQ(write.wait_for(5s), std::future_status::ready) << "writing over a FIFO hangs";
  EXPECT_TRUE(read.get().err);
  EXPECT_FALSE(write.get());
  EXPECT_EQ(fs::readFile(tmp).value, "receipt");
}

// Missing and "cannot be examined" are told apart (a loop of links stands for
// access denied, which root, running these tests, never meets).
TEST(PlatformFs, MissingIsNotTheSameAsUnexaminable) {
  TempDir t;
  EXPECT_TRUE(fs::isMissing(t / "none.json"));
  EXPECT_TRUE(fs::isMissing(t / "none/none.json"));
  EXPECT_FALSE(fs::isMissing(t.write("s.json", "{}")));
  const std::string a = t / "a.json", b = t / "b.json";
  ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::isMissing(a));

  // A settings file that cannot be examined is not "no settings file".
  EXPECT_FALSE(loadConfig(t / "none.json").err);
  EXPECT_TRUE(loadConfig(a).err);
}
#endif

