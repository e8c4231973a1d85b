#include <gtest/gtest.h>

#include <regex>

#include "logger.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::TempDir;

TEST(Logger, LineFormatAndEcho) {
  TempDir t;
  std::string echoed;
  logger log(t / "l.log", [&](const std::string& s) { echoed += s; });
  log.Printf("print ok id=%s lines=%d total=%s", "1234567", 2, "10.00");
  log.Printf("two\nlines\n");
  std::string text = fs::readFile(t / "l.log").value;
  EXPECT_EQ(text, echoed);
  std::regex re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} print ok id=1234567 lines=2 total=10\.00\n)"
                R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} two\nlines\n\n$)");
  EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST(Logger, RotatesOnlyAboveTheLimit) {
  TempDir t;
  std::string path = t / "l.log";
  t.write("l.log.1", "old one\n");
  t.write("l.log.2", "old two\n");
  // Each line: 19-byte stamp, blank, message, LF.
  logger log(path, nullptr, 100);
  log.Printf("%s", std::string(79, 'a'));  // exactly 100 bytes: not rotated
  EXPECT_EQ(fs::stat(path).size, 100);
  EXPECT_EQ(fs::readFile(t / "l.log.1").value, "old one\n");
  log.Printf("b");  // pushes it over: this line ends the rotated file
  EXPECT_EQ(fs::stat(path).size, 0);
  std::string rotated = fs::readFile(t / "l.log.1").value;
  EXPECT_EQ(rotated.size(), 122u);
  EXPECT_TRUE(rotated.ends_with(" b\n"));
  EXPECT_EQ(fs::readFile(t / "l.log.2").value, "old one\n");
  log.Printf("c");
  EXPECT_TRUE(fs::readFile(path).value.ends_with(" c\n"));
}

TEST(Logger, WithoutFileTheEchoStillGetsLines) {
  TempDir t;
  std::string echoed;
  logger log(t / "missing/dir/l.log", [&](const std::string& s) { echoed += s; });
  log.Printf("exit");
  EXPECT_TRUE(echoed.ends_with(" exit\n"));
  EXPECT_FALSE(fs::exists(t / "missing"));
}

TEST(Logger, AHugeMessageStaysOneShortLine) {
  // A broken manifest's error text once quoted a whole megabyte.
  TempDir t;
  logger log(t / "l.log", nullptr);
  log.Printf("update check failed: %v", "last read: '\"" + std::string(1 << 20, 'x') + "'");
  log.Printf("after");
  std::string text = fs::readFile(t / "l.log").value;
  ASSERT_FALSE(fs::exists(t / "l.log.1"));  // no rotation caused by one line
  auto first = text.substr(0, text.find('\n'));
  EXPECT_LE(first.size(), 4200u);
  EXPECT_GE(first.size(), 4000u);
  EXPECT_NE(first.find("update check failed: last read: '\"xxx"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" after\n"));
}
