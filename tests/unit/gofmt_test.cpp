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

// Only letters, marks, numbers, punctuation, symbols and the ASCII space stand
// as they are: wide blanks and unassigned code points would hide in a message.
TEST(GoFormat, QuoteKeepsOnlyPrintableClasses) {
  struct Case { std::string in; std::string out; } cases[] = {
      {"\u1680", R"("\u1680")"},                          // ogham space mark
      {"a\u2000b\u200Ac", R"("a\u2000b\u200ac")"},         // en quad, hair space
      {"\u202F\u205F\u3000", R"("\u202f\u205f\u3000")"},  // narrow no-break, medium math, ideographic space
      {"\u0378", R"("\u0378")"},                          // unassigned
      {"\U000E0080", R"("\U000e0080")"},                  // unassigned, beyond the BMP
      {"\U0010FFFD", R"("\U0010fffd")"},                  // private use
      {"\u2028", R"("\u2028")"},                          // line separator
      {"\u00AD\u0600", R"("\u00ad\u0600")"},              // format characters
      {"x\u0301 \u20AC \u00BD \u00AB\u00BB \U0001F600", "\"x\u0301 \u20AC \u00BD \u00AB\u00BB \U0001F600\""},  // mark, symbols, number, punctuation
      {"\u4E2D\u6587", "\"\u4E2D\u6587\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(GoFormat, PrecisionCountsCharacters) {
  std::string line = "X,1,______,_,__;" + std::string(40, 'a');
  EXPECT_EQ(formatf("%.40q", line), "\"X,1,______,_,__;" + std::string(24, 'a') + "\"");
  EXPECT_EQ(formatf("%.3q", "șțăx"), "\"șță\"");
  EXPECT_EQ(formatf("%.5q", "ab"), "\"ab\"");
}
