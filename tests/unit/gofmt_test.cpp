#include <gtest/gtest.h>

#include "gofmt.h"

using namespace qpb;

TEST(GoFormat, Verbs) {
  EXPECT_EQ(formatf("a %s b %d c %v %v", "x", 42, true, std::string("err")), "a x b 42 c true err");
  EXPECT_EQ(formatf("100%% %q", ""), "100% \"\"");
  EXPECT_EQ(formatf("%s", 7788), "7788");
  EXPECT_EQ(formatf("missing %s"), "missing %!s(MISSING)");
}

TEST(GoFormat, QuoteEscapes) {
  struct Case { std::string in; std::string out; } cases[] = {
      {"C:\\cash \"x\"", R"("C:\\cash \"x\"")"},
      {"tab\there\n", R"("tab\there\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"ăâîșț áéíóöőúüű", "\"ăâîșț áéíóöőúüű\""},
      {"\xc2\x85", R"("\u0085")"},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(GoFormat, PrecisionCountsCharacters) {
  std::string line = "X,1,______,_,__;" + std::string(40, 'a');
  EXPECT_EQ(formatf("%.40q", line), "\"X,1,______,_,__;" + std::string(24, 'a') + "\"");
  EXPECT_EQ(formatf("%.3q", "șțăx"), "\"șță\"");
  EXPECT_EQ(formatf("%.5q", "ab"), "\"ab\"");
}
