#include <gtest/gtest.h>

#include "json_out.h"

using namespace qpb;

TEST(JsonOut, NumbersInShortestForm) {
  struct Case { double in; const char* out; } cases[] = {
      {25, "25"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3.5, "-3.5"}, {0, "0"}, {1e-6, "0.000001"},
      {1e-7, "1e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {123456789.25, "123456789.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.in), c.out) << c.in;
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonOut, StringsEscapeHtmlControlAndInvalidUtf8) {
  EXPECT_EQ(jsonString("a<b>&c"), R"("a\u003cb\u003e\u0026c")");
  EXPECT_EQ(jsonString("q\"b\\"), R"("q\"b\\")");
  EXPECT_EQ(jsonString("l1\nl2\r\t\x01"), R"("l1\nl2\r\t\u0001")");
  EXPECT_EQ(jsonString("ăîșțő"), "\"ăîșțő\"");
  EXPECT_EQ(jsonString("bad\xff\xfe"), R"("bad\ufffd\ufffd")");
  EXPECT_EQ(jsonString("\xe2\x80\xa8"), R"("\u2028")");
}

TEST(JsonOut, MapsSortByBytesRecordsKeepOrder) {
  nlohmann::json m = {{"z", 1}, {"a", true}, {"B", "x"}, {"é", 2.5}};
  EXPECT_EQ(encodeJSON(m), R"({"B":"x","a":true,"z":1,"é":2.5})");
  nlohmann::ordered_json rec;
  rec["state"] = "ok";
  rec["amount"] = 25.0;
  rec["list"] = nlohmann::ordered_json::array();
  EXPECT_EQ(encodeJSON(rec), R"({"state":"ok","amount":25,"list":[]})");
  JsonReply r;
  r.set("ok", true).set("id", "1234567").setRaw("result", encodeJSON(rec)).set("done", false);
  EXPECT_EQ(r.encode(), R"({"done":false,"id":"1234567","ok":true,"result":{"state":"ok","amount":25,"list":[]}})");
}
