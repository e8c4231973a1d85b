// The reader of JSON from outside on what browsers and other peers really
// send: depth, cut emoji, stray bytes, and error texts that quote the input.
#include <gtest/gtest.h>

#include "connection_stack.h"
#include "json_in.h"
#include "json_out.h"
#include "text.h"

using namespace qpb;
using qpb::testing::onConnectionStack;

namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(JsonIn, NestingIsCappedOnAConnectionStack) {
  onConnectionStack([] {
    // 64 levels pass, and the tree can be copied and written on this stack.
    auto ok = decodeFirstValue("{\"lines\":" + nested(63) + "}", 262144);
    ASSERT_FALSE(ok.err) << *ok.err;
    JValue copy = ok.value;
    EXPECT_EQ(encodeJSON(copy), "{\"lines\":" + nested(63) + "}");
    nlohmann::json plain = nlohmann::json::parse(nested(64));
    EXPECT_EQ(encodeJSON(plain), nested(64));

    for (size_t depth : {65, 4000, 131072}) {
      auto deep = decodeFirstValue(nested(depth), 262144);
      ASSERT_TRUE(deep.err) << depth;
      EXPECT_EQ(*deep.err, "json: exceeded max depth");
    }
    // Objects count as levels too, mixed with lists; a cut deep body fails the same way.
    std::string objects;
    for (int i = 0; i < 3000; i++) objects += i % 2 ? "[" : "{\"x\":";
    EXPECT_TRUE(decodeFirstValue(objects, 262144).err);
    EXPECT_TRUE(decodeFirstValue("{\"x\":[[[[" + std::string(100000, '[') + "]]]],\"cardTerminal\":false}", 65536).err);
  });
}

TEST(JsonIn, BrowserDecodingOfBytes) {
  // What TextDecoder("utf-8") gives: each maximal ill-formed subpart is one U+FFFD.
  const std::string R = "\xEF\xBF\xBD";
  struct Case { std::string in, out; } cases[] = {
      {"Caf\xE9", "Caf" + R},                               // Latin-1 é
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},                       // UTF-8 é stays
      {"\xE2\x82x", R + "x"},                               // a cut three-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", R},                                  // an emoji cut at the end
      {"\xC0\x80", R + R},                                  // overlong NUL: two
      {"\xED\xA0\x80", R + R + R},                          // an encoded surrogate: three
      {"\xF4\x90\x80\x80", R + R + R + R},                  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // a whole emoji
      {"a\x80\x80z", "a" + R + R + "z"},                    // stray continuation bytes
      {"\xE0\xA0\x80\xEF\xBF\xBF", "\xE0\xA0\x80\xEF\xBF\xBF"},  // U+0800 and U+FFFF stay
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUTF8Lossy(c.in), c.out) << c.in;
}

TEST(JsonIn, LoneSurrogatesAndStrayBytesReadAsReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case { std::string body, want; } cases[] = {
      // JSON.stringify("Café 😀".slice(0, 5)) and friends.
      {R"(["Caf\ud83d"])", "Caf" + R},
      {R"(["\ude00x"])", R + "x"},
      {R"(["\ud83d\ud83d\ude00"])", R + "\xF0\x9F\x98\x80"},
      {R"(["\ud83d\u0041"])", R + "A"},
      {R"(["\ud83d\""])", R + "\""},
      {R"(["\\ud83d"])", "\\ud83d"},  // an escaped backslash, then plain text
      {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
      {"[\"Caf\xE9\"]", "Caf" + R},
      {"[\"\xE2\x82\"]", R},
  };
  for (const auto& c : cases) {
    auto v = decodeFirstValue(c.body, 1000);
    ASSERT_FALSE(v.err) << c.body << ": " << *v.err;
    EXPECT_EQ(v.value[0].get<std::string>(), c.want) << c.body;
  }
  // A bad escape or a missing quote still fails.
  EXPECT_TRUE(decodeFirstValue(R"(["\ud83"])", 1000).err);
  EXPECT_TRUE(decodeFirstValue("[\"\xE9]", 1000).err);
}

TEST(JsonIn, ErrorTextsQuoteLittleOfTheInput) {
  std::string cut = "{\"version\":\"99.1.0\",\"notes\":\"" + std::string(1 << 20, 'x');
  auto v = decodeFirstValue(cut, 1 << 20);
  ASSERT_TRUE(v.err);
  EXPECT_LE(v.err->size(), kMaxQuotedInput + 3);
  EXPECT_NE(v.err->find("syntax error"), std::string::npos) << *v.err;
  // The text read last can end inside a character; the message is still UTF-8.
  auto partial = decodeFirstValue("[\"\\ud83\xC3\xA9\"]", 1000);
  ASSERT_TRUE(partial.err);
  EXPECT_EQ(decodeUTF8Lossy(*partial.err), *partial.err);
  // Cut on a character boundary: the text stays UTF-8.
  EXPECT_EQ(clipText("aș", 2), "a...");
  EXPECT_EQ(clipText("abc", 3), "abc");
}
