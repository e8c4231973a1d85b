#include <gtest/gtest.h>

#include "nrb.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::TempDir;
using namespace std::chrono_literals;

TEST(AnswerLookup, NameHasID) {
  struct Case { const char* name; bool has; } cases[] = {
      {"1234567.nrb", true},     {"r1234567_a.nrb", true},     {"x1234567y.txt", true},
      {"91234567.nrb", false},   {"12345678.nrb", false},       {"123456.nrb", false},
      {"01234567-1234567.nrb", true},  // the second occurrence stands free
      {"11234567", false},       {"1234567", true},              {"a12345671234567b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nameHasID(c.name, "1234567"), c.has) << c.name;
}

TEST(AnswerLookup, RefusedLines) {
  std::string longLine = "S,1,______,_,Er;" + std::string(290, 'x') + "ăăăă";  // byte 300 falls inside "ă"
  std::string response = "S,1,______,_,OK;a\n"
                         "  S,1,______,_,Er;bad price \r\n"
                         "T,,,,Er;\n"
                         "s,1,2,3,Er;\n"
                         "S,1,2,3,Er\n"
                         "S,1;2,3,4,Er;\n"
                         "S,1,2,3,4,Er;\n"
                         "\xC2\xA0P,a b,c,d,Er;x\xC2\xA0\n" +
                         longLine;
  auto got = refusedLines(response);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "S,1,______,_,Er;bad price");
  EXPECT_EQ(got[1], "T,,,,Er;");
  EXPECT_EQ(got[2], "P,a b,c,d,Er;x");
  EXPECT_EQ(got[3], longLine.substr(0, 300));
  EXPECT_TRUE(refusedLines("S,1,______,_,OK;\n").empty());
}

namespace {
constexpr const char* kID = "1234567";

struct DataFolder {
  TempDir t;
  // Whole seconds: file systems with coarser times than the clock keep them exactly.
  WallTime now = std::chrono::floor<std::chrono::seconds>(WallTime::clock::now());
  std::string dir() const { return t.path(); }
  // Writes a file (relative to the data folder) modified `age` ago.
  void file(const std::string& rel, const std::string& content, std::chrono::seconds age = 0s) const {
    fs::setModTime(t.write(rel, content), now - age);
  }
  AnswerFiles find(bool deep, std::optional<WallTime> since = std::nullopt) const {
    return findAnswer(dir(), kID, since, deep);
  }
};
}  // namespace

TEST(AnswerLookup, NamedFilesFirstOneThatReads) {
  DataFolder d;
  EXPECT_EQ(d.find(true).answer, "");
  d.file("raspuns/1234567.txt.nrb", "second");
  d.file("raspuns/1234567.txt", "response");
  d.file("1234567.txt", "the receipt itself is no response");
  EXPECT_EQ(d.find(false).answer, "second");
  EXPECT_EQ(d.find(false).response, "response");
  d.file("raspuns/1234567.nrb", "");  // empty counts as absent
  EXPECT_EQ(d.find(false).answer, "second");
  d.file("raspuns/1234567.nrb", "first");
  EXPECT_EQ(d.find(false).answer, "first");
}

TEST(AnswerLookup, UpperCaseNameFound) {
  DataFolder d;
  d.file("raspuns/1234567.NRB", "upper");
  EXPECT_EQ(d.find(false).answer, "upper");
}

TEST(AnswerLookup, OtherNamesOnlyByDeepScan) {
  DataFolder d;
  d.file("raspuns/r1234567.nrb", "in answers");
  d.file("raspuns/1234567_resp.log", "response by another name");
  EXPECT_EQ(d.find(false).answer, "");
  EXPECT_EQ(d.find(false).response, "");
  EXPECT_EQ(d.find(true).answer, "in answers");
  EXPECT_EQ(d.find(true).response, "response by another name");

  DataFolder beside;
  beside.file("x1234567.NrB", "beside the receipts");
  beside.file("91234567.nrb", "another receipt's answer", -5s);
  beside.file("1234567.log", "not a response outside raspuns", -5s);
  beside.t.mkdir("raspuns/1234567.nrb.d.nrb");
  EXPECT_EQ(beside.find(true).answer, "beside the receipts");
  EXPECT_EQ(beside.find(true).response, "");
}

TEST(AnswerLookup, DeepScanTakesTheNewestCandidate) {
  DataFolder d;
  d.file("raspuns/1234567.nrb", "named, old", 30s);
  d.file("raspuns/r1234567.nrb", "renamed, newer", 10s);
  d.file("a1234567.nrb", "beside, newest", 5s);
  d.file("b1234567.nrb", "beside, newest too, met later", 5s);
  EXPECT_EQ(d.find(false).answer, "named, old");
  EXPECT_EQ(d.find(true).answer, "beside, newest");

  // Responses likewise, when no answer is found by name.
  DataFolder r;
  r.file("raspuns/1234567.txt", "named response", 20s);
  r.file("raspuns/1234567.out", "newer response", 1s);
  EXPECT_EQ(r.find(false).response, "named response");
  EXPECT_EQ(r.find(true).response, "newer response");
}

TEST(AnswerLookup, BothFoundByNameSkipsTheScan) {
  DataFolder d;
  d.file("raspuns/1234567.nrb", "named", 30s);
  d.file("raspuns/1234567.txt", "response", 30s);
  d.file("raspuns/r1234567.nrb", "newer");
  EXPECT_EQ(d.find(true).answer, "named");
}

TEST(AnswerLookup, FreshnessLimitAndSizeCap) {
  DataFolder d;
  WallTime limit = d.now - 60s;
  d.file("raspuns/1234567.nrb", "at the limit", 60s);
  d.file("raspuns/1234567.txt", "too old", 61s);
  auto at = d.find(false, limit);
  EXPECT_EQ(at.answer, "at the limit");
  EXPECT_EQ(at.response, "");
  d.file("raspuns/1234567.nrb", "too old", 61s);
  d.file("raspuns/z1234567.nrb", "old as well", 100s);
  EXPECT_EQ(d.find(true, limit).answer, "");
  EXPECT_EQ(d.find(true).answer, "too old");  // no limit: every age counts

  DataFolder big;
  big.file("raspuns/1234567.nrb", std::string(kAnswerFileLimit + 1, 'x'));
  big.file("raspuns/r1234567.nrb", std::string(kAnswerFileLimit + 1, 'y'));
  big.file("raspuns/1234567.txt", std::string(kAnswerFileLimit, 'z'));
  EXPECT_EQ(big.find(true).answer, "");
  EXPECT_EQ(big.find(true).response.size(), kAnswerFileLimit);
}

TEST(AnswerLookup, NoFolderNoAnswer) {
  TempDir t;
  EXPECT_EQ(findAnswer(t / "missing", kID, std::nullopt, true).answer, "");
  EXPECT_EQ(findAnswer("", kID, std::nullopt, true).response, "");
}
