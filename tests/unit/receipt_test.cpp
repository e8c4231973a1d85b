#include <gtest/gtest.h>

#include <set>

#include "receipt.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::TempDir;
using namespace std::chrono_literals;

namespace {
const std::string kS = "S,1,______,_,__;";
const std::string kT = "T,1,______,_,__;";
std::vector<std::string> lines(int products) {
  std::vector<std::string> out(products, kS + "Pâine;1;2.50");
  out.push_back(kT + "cash;2.50");
  return out;
}
}  // namespace

TEST(ReceiptLines, RulesInTheirOrder) {
  std::string l400 = kS + std::string(400 - kS.size(), 'x');
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"plain", {kS + "a", kT + "b"}, nullptr},
      {"P L C pass", {"P,1,______,_,__;h", kS, "L,1,______,_,__;", "C,1,______,_,__;", kT}, nullptr},
      {"line ends", {kS + "a\r\n\r\n", kT + "b\n\r"}, nullptr},
      {"empty", {}, "bon gol (fără linii)"},
      {"500 lines", lines(499), nullptr},
      {"501 lines", lines(500), "prea multe linii (501)"},
      {"bad second line", {kS, "X,1,______,_,__;\"q\"\\ ăș and more text beyond forty", kT},
       "linia 2 nu are formatul Tallyport: \"X,1,______,_,__;\\\"q\\\"\\\\ ăș and more text be\""},
      {"prefix without ;", {kS, "T,1,______,_,__"}, "linia 2 nu are formatul Tallyport: \"T,1,______,_,__\""},
      {"lower-case kind", {"s,1,______,_,__;", kT}, "linia 1 nu are formatul Tallyport: \"s,1,______,_,__;\""},
      {"control quoted", {"\x01,1", kT}, "linia 1 nu are formatul Tallyport: \"\\x01,1\""},
      {"400 bytes", {l400 + "\r\n", kT}, nullptr},
      {"401 bytes", {kS, l400 + "y", kT}, "linia 2 prea lungă"},
      {"length before control", {l400 + "\t", kT}, "linia 1 prea lungă"},
      {"line 1 before line 2", {kS + std::string(500, 'x'), "bad", kT}, "linia 1 prea lungă"},
      {"tab", {kS + "a\tb", kT}, "linia 1 conține caractere de control"},
      {"DEL", {kS, kT + "\x7f"}, "linia 2 conține caractere de control"},
      {"inner CR", {kS + "a\rb", kT}, "linia 1 conține caractere de control"},
      {"C1 and invalid bytes pass", {kS + "\xC2\x85\xC2\x9F\xFF", kT}, nullptr},
      {"no product", {kT, kT}, "bonul nu are nicio linie de produs (S)"},
      {"last not total", {kT, kS + "\r\n"}, "ultima linie trebuie să fie T (total)"},
  };
  for (const auto& c : cases) {
    Err e = validateLines(c.lines);
    if (c.message) EXPECT_EQ(e.value_or("(accepted)"), c.message) << c.what;
    else EXPECT_FALSE(e) << c.what << ": " << *e;
  }
}

TEST(ReceiptLines, TotalForTheLog) {
  struct Case { std::string last, total; } cases[] = {
      {kT + "cash;12.50", "12.50"},         {kT + "a;b;c;d", "b"},
      {kT, "?"},                            {kT + "only", "?"},
      {kT + "cash;7\r\n", "7\r\n"},         {"no separators", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(totalOf({kS, c.last}), c.total) << c.last;
  EXPECT_EQ(totalOf({}), "?");
}

TEST(ReceiptID, Pattern) {
  for (const char* ok : {"1000000", "8999999", "1234567"}) EXPECT_TRUE(isReceiptID(ok)) << ok;
  for (const char* bad : {"", "0999999", "9000000", "123456", "12345678", "123456a", " 123456", "１234567", "-123456"})
    EXPECT_FALSE(isReceiptID(bad)) << bad;
}

TEST(ReceiptFile, BytesAsReceivedWithOneCRLFEach) {
  TempDir t;
  auto r = writeReceipt(t.path(), {kS + "Pâine ăîșț\r\n\r\n", kS + "\xFF raw\n", kT + "9"}, "1234567");
  ASSERT_FALSE(r.err) << *r.err;
  EXPECT_EQ(r.value.id, "1234567");
  EXPECT_EQ(r.value.path, t / "1234567.txt");
  EXPECT_EQ(fs::readFile(r.value.path).value,
            kS + "Pâine ăîșț\r\n" + kS + "\xFF raw\r\n" + kT + "9\r\n");
  EXPECT_FALSE(fs::exists(t / "1234567.tmp"));

  // An older receipt of the same name is replaced whole.
  r = writeReceipt(t.path(), {kS, kT}, "1234567");
  ASSERT_FALSE(r.err) << *r.err;
  EXPECT_EQ(fs::readFile(t / "1234567.txt").value, kS + "\r\n" + kT + "\r\n");
}

TEST(ReceiptFile, ChosenIdsAreInRangeAndDiffer) {
  TempDir t;
  std::set<std::string> ids;
  for (int i = 0; i < 20; i++) {
    auto r = writeReceipt(t.path(), {kS, kT}, "");
    ASSERT_FALSE(r.err) << *r.err;
    EXPECT_TRUE(isReceiptID(r.value.id)) << r.value.id;
    EXPECT_EQ(r.value.path, t / (r.value.id + ".txt"));
    EXPECT_TRUE(fs::isFile(r.value.path));
    ids.insert(r.value.id);
  }
  EXPECT_EQ(ids.size(), 20u);
}

TEST(ReceiptFile, WriteAndRenameFailures) {
  TempDir t;
  auto missing = writeReceipt(t / "nope", {kS, kT}, "1234567");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err->rfind("nu pot scrie în " + (t / "nope") + ": ", 0), 0u) << *missing.err;

  // A folder in the way of <id>.txt: the rename fails and the temporary file goes.
  t.write("2345678.txt/keep", "x");
  auto blocked = writeReceipt(t.path(), {kS, kT}, "2345678");
  ASSERT_TRUE(blocked.err);
  EXPECT_EQ(blocked.err->rfind("nu pot redenumi fișierul: ", 0), 0u) << *blocked.err;
  EXPECT_FALSE(fs::exists(t / "2345678.tmp"));
  EXPECT_TRUE(fs::isDir(t / "2345678.txt"));
}

TEST(ReceiptFile, DuplicateWindowInBothFolders) {
  TempDir t;
  auto now = WallTime::clock::now();
  std::string data = t / "1111111.txt", executed = t / "executate/1111111.txt";
  struct Case {
    const char* what;
    std::optional<WallTime> inData, inExecuted;
    std::string named;  // empty: no duplicate
  } cases[] = {
      {"none", {}, {}, ""},
      {"pending, recent", now - 10s, {}, data},
      {"executed, recent", {}, now - 14min - 59s, executed},
      {"both recent: data first", now - 1s, now - 1s, data},
      {"data old, executed recent", now - 16min, now - 1min, executed},
      {"both past the window", now - 15min - 1s, now - 20min, ""},
      {"future time", now + 1h, {}, data},
  };
  for (const auto& c : cases) {
    fs::removeFile(data, true);
    fs::removeFile(executed, true);
    if (c.inData) fs::setModTime(t.write("1111111.txt", "x"), *c.inData);
    if (c.inExecuted) fs::setModTime(t.write("executate/1111111.txt", "x"), *c.inExecuted);
    EXPECT_EQ(recentReceipt(t.path(), "1111111", now).value_or(""), c.named) << c.what;
  }
  // A folder of the receipt's name is no receipt.
  fs::removeFile(data, true);
  fs::removeFile(executed, true);
  t.mkdir("1111111.txt");
  EXPECT_FALSE(recentReceipt(t.path(), "1111111", now));
}
