#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "listing_cache.h"
#include "nrb.h"
#include "platform/folder_times.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::removeTree;
using qpb::testing::TempDir;
using namespace std::chrono_literals;

namespace {
constexpr const char* kID = "1234567";
constexpr std::chrono::milliseconds kSettle{300};

// A data folder whose folders can be given back their modification time after
// a change, as a file system with coarse times would leave it when the change
// falls into the same step of its clock as the listing before.
struct Shop {
  TempDir t;
  WallTime now = std::chrono::floor<std::chrono::seconds>(WallTime::clock::now());
  WallTime pinned = now - 1h;

  std::string data() const { return t.path(); }
  std::string answers() const { return t / "raspuns"; }
  void write(const std::string& rel, const std::string& content, std::chrono::seconds age) const {
    fs::setModTime(t.write(rel, content), now - age);
  }
  void pin() const {
    fs::setModTime(data(), pinned);
    fs::setModTime(answers(), pinned);  // may be missing
  }
  // deep false: the lookup by name alone, as most looks of a waiting page make it.
  std::string fresh(bool deep = true) const { return show(findAnswer(data(), kID, std::nullopt, deep, nullptr)); }
  std::string cached(ListingCache& c, bool deep = true) const {
    return show(findAnswer(data(), kID, std::nullopt, deep, &c));
  }
  static std::string show(const AnswerFiles& f) { return "answer=" + f.answer + " response=" + f.response; }
};

struct Change {
  const char* what;
  std::function<void(const Shop&)> before, change;
  std::string expected;  // the answer a listing taken after the change gives
  // What the lookup by name alone finds after the change (nullptr: whatever a
  // fresh lookup finds, as it depends on the file system's letter case).
  const char* named = nullptr;
};

std::vector<Change> changes() {
  auto two = [](const Shop& s) {
    s.write("raspuns/r1234567_a.nrb", "a", 20s);
    s.write("raspuns/r1234567_b.nrb", "b", 10s);
    s.write("raspuns/r7654321.nrb", "another receipt's", 5s);
  };
  return {
      {"answer added", two, [](const Shop& s) { s.write("raspuns/r1234567_c.nrb", "c", 1s); }, "c"},
      {"answer removed", two, [](const Shop& s) { fs::removeFile(s.t / "raspuns/r1234567_b.nrb"); }, "a"},
      {"answer renamed away", two,
       [](const Shop& s) { fs::renameReplace(s.t / "raspuns/r1234567_b.nrb", s.t / "raspuns/b.nrb"); }, "a"},
      {"other file renamed to hold the id", two,
       [](const Shop& s) { fs::renameReplace(s.t / "raspuns/r7654321.nrb", s.t / "raspuns/x1234567.nrb"); },
       "another receipt's"},
      {"answer rewritten in place", two, [](const Shop& s) { s.write("raspuns/r1234567_b.nrb", "b again", 10s); },
       "b again"},
      {"answer left beside the receipts", two, [](const Shop& s) { s.write("z1234567.nrb", "beside", 1s); }, "beside"},
      {"answer folder deleted and made again", two,
       [](const Shop& s) {
         removeTree(s.answers());
         s.write("raspuns/r1234567_d.nrb", "d", 20s);
       },
       "d"},
      {"answer folder deleted", two, [](const Shop& s) { removeTree(s.answers()); }, ""},
      {"data folder deleted and made again", two,
       [](const Shop& s) {
         removeTree(s.data());
         s.write("raspuns/r1234567_e.nrb", "e", 30s);
         s.write("raspuns/1234567_e.txt", "response e", 30s);
       },
       "e"},
  };
}

// Changes of the names the lookup by name reads, made after the answer folder
// was listed.
std::vector<Change> namedChanges() {
  auto some = [](const Shop& s) {
    s.write("raspuns/r1234567_a.nrb", "a", 20s);
    s.write("raspuns/r7654321.nrb", "another", 5s);
    s.write("raspuns/7654321.txt", "another response", 5s);
  };
  auto named = [&some](const Shop& s) {
    some(s);
    s.write("raspuns/1234567.nrb", "named", 10s);
    s.write("raspuns/1234567.txt", "response", 10s);
  };
  return {
      {"named answer added", some, [](const Shop& s) { s.write("raspuns/1234567.nrb", "n", 1s); }, "n",
       "answer=n response="},
      {"answer under the second name added", some, [](const Shop& s) { s.write("raspuns/1234567.txt.nrb", "t", 1s); },
       "t", "answer=t response="},
      {"answer in capitals added", some, [](const Shop& s) { s.write("raspuns/1234567.NRB", "N", 1s); }, "N",
       "answer=N response="},
      {"answer in mixed case added", some, [](const Shop& s) { s.write("raspuns/1234567.Nrb", "M", 1s); }, "M"},
      {"named response added", some, [](const Shop& s) { s.write("raspuns/1234567.txt", "r", 1s); }, "a",
       "answer= response=r"},
      {"named answer removed", named, [](const Shop& s) { fs::removeFile(s.t / "raspuns/1234567.nrb"); }, "a",
       "answer= response=response"},
      {"named response renamed away", named,
       [](const Shop& s) { fs::renameReplace(s.t / "raspuns/1234567.txt", s.t / "raspuns/old.txt"); }, "named",
       "answer=named response="},
      {"other answer renamed to the named one", some,
       [](const Shop& s) { fs::renameReplace(s.t / "raspuns/r7654321.nrb", s.t / "raspuns/1234567.nrb"); },
       "another", "answer=another response="},
      {"other response renamed to the named one", some,
       [](const Shop& s) { fs::renameReplace(s.t / "raspuns/7654321.txt", s.t / "raspuns/1234567.txt"); }, "a",
       "answer= response=another response"},
      {"named answer rewritten in place", named, [](const Shop& s) { s.write("raspuns/1234567.nrb", "again", 10s); },
       "again", "answer=again response=response"},
      {"folder of the answer's name replaced by a file",
       [&some](const Shop& s) {
         some(s);
         s.t.mkdir("raspuns/1234567.nrb");
       },
       [](const Shop& s) {
         removeTree(s.t / "raspuns/1234567.nrb");
         s.write("raspuns/1234567.nrb", "f", 1s);
       },
       "f", "answer=f response="},
      {"answer folder deleted and made again", named,
       [](const Shop& s) {
         removeTree(s.answers());
         s.write("raspuns/1234567.txt.nrb", "again", 30s);
       },
       "again", "answer=again response="},
      {"data folder deleted and made again", named,
       [](const Shop& s) {
         removeTree(s.data());
         s.write("raspuns/1234567.txt", "new response", 30s);
       },
       "", "answer= response=new response"},
  };
}

std::vector<Change> allChanges() {
  auto all = changes();
  for (auto& c : namedChanges()) all.push_back(std::move(c));
  return all;
}

std::string answerOf(const std::string& shown) {
  return shown.substr(std::string("answer=").size(), shown.find(" response=") - std::string("answer=").size());
}
}  // namespace

// After a change, a look by name (made first, while the listing from before
// the change is still kept) and deep looks find what fresh lookups find.
void expectSeenAsFresh(const Shop& s, ListingCache& cache, const Change& c) {
  std::string freshNamed = s.fresh(false);
  if (c.named) {
    EXPECT_EQ(freshNamed, c.named) << c.what;
  }
  EXPECT_EQ(s.cached(cache, false), freshNamed) << c.what << " (by name)";
  std::string fresh = s.fresh();
  EXPECT_EQ(answerOf(fresh), c.expected) << c.what;
  EXPECT_EQ(s.cached(cache), fresh) << c.what;
  EXPECT_EQ(s.cached(cache, false), freshNamed) << c.what << " (by name, after the deep look)";
  EXPECT_EQ(s.cached(cache), fresh) << c.what << " (second look)";
}

// Every change made within the same step of the folders' clock as the cached
// listing (so the folders keep their times) is seen as a listing taken now sees it.
TEST(ListingCache, ChangesWithinOneClockStepAreSeen) {
  for (const auto& c : allChanges()) {
    Shop s;
    s.pinned = WallTime::clock::now();
    ListingCache cache(10s);  // longer than a case takes, even under Wine
    c.before(s);
    s.pin();
    ASSERT_EQ(s.cached(cache), s.fresh()) << c.what;
    ASSERT_EQ(s.cached(cache, false), s.fresh(false)) << c.what;
    c.change(s);
    s.pin();
    expectSeenAsFresh(s, cache, c);
  }
}

// Once the folders' times have been seen unchanged for the settle time the
// listing is kept (here the times lie ahead of the clock, as after the clock
// was set back), and a change made afterwards moves the time on.
TEST(ListingCache, ChangesAfterASettledListingAreSeen) {
  for (const auto& c : allChanges()) {
    Shop s;
    s.pinned = s.now + 1h;
    ListingCache cache(kSettle);
    c.before(s);
    s.pin();
    s.cached(cache);
    std::this_thread::sleep_for(kSettle + 50ms);
    ASSERT_EQ(s.cached(cache), s.fresh()) << c.what;
    ASSERT_EQ(s.cached(cache, false), s.fresh(false)) << c.what;
    c.change(s);
    expectSeenAsFresh(s, cache, c);
  }
}

// The kept listing is what makes lookups cheap: it is reused while the folder
// time stands, where the file system's folder times can be trusted at all.
// Folder times older than the settle time need no waiting.
TEST(ListingCache, SettledListingIsReusedOnlyWhereFolderTimesAreTrusted) {
  Shop s;
  ListingCache cache(kSettle);
  s.write("raspuns/r1234567_a.nrb", "a", 20s);
  s.write("raspuns/r7654321.nrb", "b", 1s);
  s.pin();
  s.cached(cache);  // folder times an hour old: kept at once
  // A name change that keeps the folder's size, and a folder time that did not
  // move, as on FAT or a network drive.
  fs::renameReplace(s.t / "raspuns/r7654321.nrb", s.t / "raspuns/x1234567.nrb");
  s.pin();
  bool trusted = fs::folderTimeFollowsNames(s.answers());
  EXPECT_EQ(answerOf(s.cached(cache)), trusted ? "a" : "b") << "folder times trusted: " << trusted;
  fs::setModTime(s.answers(), s.pinned + 2s);
  EXPECT_EQ(answerOf(s.cached(cache)), "b");

  // The lookup by name opens no name the kept listing lacks: an answer that
  // appears under its own name behind the folder time's back stays unseen.
  s.pinned += 2s;
  s.cached(cache);  // a listing of the present names, kept at once
  fs::renameReplace(s.t / "raspuns/x1234567.nrb", s.t / "raspuns/1234567.nrb");
  s.pin();
  EXPECT_EQ(answerOf(s.cached(cache, false)), trusted ? "" : "b") << "folder times trusted: " << trusted;
  fs::setModTime(s.answers(), s.pinned + 2s);
  EXPECT_EQ(answerOf(s.cached(cache, false)), "b");

  // Windows opens a name in any letter case: an answer the kept listing has
  // under another case of a name read by name is still opened there.
  Shop other;
  other.write("raspuns/1234567.Nrb", "M", 1s);
  other.pin();
  ListingCache otherCache(kSettle);
  other.cached(otherCache);  // kept at once where trusted
  EXPECT_EQ(other.cached(otherCache, false), other.fresh(false));
}

// The index by runs of digits gives the names nameHasID gives, in byte order.
TEST(ListingCache, NamesHoldingAnIdAgreeWithAListingTakenNow) {
  TempDir t;
  for (const char* name :
       {"1234567.nrb", "1234567.txt", "1234567.txt.nrb", "r1234567_a.nrb", "01234567.nrb",
        "12345678.nrb", "91234567.nrb", "01234567-1234567.nrb", "1234567_1234567.nrb", "a12345671234567b",
        "0000007.nrb", "7.nrb", "x7y", "123456789012345678901234567.nrb", "1234567", "Z1234567.nrb", "é1234567.nrb"})
    t.write(name, "x");
  t.mkdir("1234567.dir");
  ListingCache cache;
  for (const char* id : {"1234567", "0000007", "7", "01234567", "123456789012345678901234567", "x", ""}) {
    auto fresh = listNamesHolding(t.path(), id);
    ASSERT_TRUE(fresh) << id;
    auto cached = cache.namesHolding(t.path(), id);
    ASSERT_TRUE(cached) << id;
    EXPECT_EQ(*cached, *fresh) << id;
  }
  EXPECT_EQ(*listNamesHolding(t.path(), "1234567"),
            (std::vector<std::string>{"01234567-1234567.nrb", "1234567", "1234567.nrb", "1234567.txt",
                                      "1234567.txt.nrb", "1234567_1234567.nrb", "Z1234567.nrb", "r1234567_a.nrb",
                                      "\xC3\xA9" "1234567.nrb"}));
  EXPECT_FALSE(cache.namesHolding(t / "missing", "1234567"));
  EXPECT_FALSE(listNamesHolding(t / "1234567.nrb", "1234567"));  // a file, not a folder
}

// Lookups from many threads while the driver writes answers: no lookup
// fails, and once the writing stops every thread sees the final folder.
TEST(ListingCache, LookupsFromManyThreadsWhileAnswersArrive) {
  Shop s;
  ListingCache cache(kSettle);
  s.write("raspuns/r1234567_0.nrb", "0", 100s);
  std::atomic<bool> writing{true};
  std::atomic<int> looks{0};
  std::vector<std::thread> pages;
  std::vector<std::string> last(6), lastNamed(6);
  for (size_t i = 0; i < last.size(); i++)
    pages.emplace_back([&, i] {
      for (int n = 0; writing; n++) {
        s.cached(cache, n % 4 == 0);  // a deep look, then three by name
        looks++;
      }
      lastNamed[i] = s.cached(cache, false);
      last[i] = s.cached(cache);
    });
  for (int n = 1; n <= 40; n++) {
    s.write("raspuns/r1234567_" + std::to_string(n) + ".nrb", std::to_string(n), std::chrono::seconds(100 - n));
    s.write("raspuns/" + std::to_string(2000000 + n) + ".nrb", "other", 1s);
    if (n % 10 == 0) s.write("raspuns/1234567.txt", "response " + std::to_string(n), 1s);
    std::this_thread::sleep_for(2ms);
  }
  writing = false;
  for (auto& p : pages) p.join();
  EXPECT_GT(looks.load(), 0);
  for (const auto& l : lastNamed) EXPECT_EQ(l, "answer= response=response 40");
  for (const auto& l : last) EXPECT_EQ(answerOf(l), "40");
  EXPECT_EQ(s.cached(cache), s.fresh());
  EXPECT_EQ(s.cached(cache, false), s.fresh(false));
}

// A batch of waiting looks reads each folder's state once: a name added during
// the batch shows from the next batch on, and at once to lookups outside it.
TEST(ListingCache, AMomentReadsEachFolderOnce) {
  Shop s;
  ListingCache cache(kSettle);
  s.write("raspuns/r7654321.nrb", "other", 1s);
  s.pin();
  s.cached(cache);  // folder times an hour old: kept at once where trusted
  bool trusted = fs::folderTimeFollowsNames(s.answers());
  {
    ListingCache::Moment moment;
    EXPECT_EQ(s.cached(cache, false), "answer= response=");
    s.write("raspuns/1234567.nrb", "n", 1s);  // the folder's time moves on
    EXPECT_EQ(answerOf(s.cached(cache, false)), trusted ? "" : "n") << "folder times trusted: " << trusted;
    std::string elsewhere;
    std::thread([&] { elsewhere = s.cached(cache, false); }).join();
    EXPECT_EQ(answerOf(elsewhere), "n");
  }
  EXPECT_EQ(answerOf(s.cached(cache, false)), "n");
}
