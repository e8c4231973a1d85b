#include <gtest/gtest.h>

#include <cmath>

#include "json_out.h"
#include "nrb.h"

using namespace qpb;

namespace {
std::string parsed(const std::string& text) { return encodeJSON(toJSON(parseNrb(text))); }
nrbPayment onlyPayment(const std::string& items) {
  auto r = parseNrb("OK\nNumeTipPlata=x;" + items);
  return r.Payments.size() == 1 ? r.Payments[0] : nrbPayment{};
}
}  // namespace

TEST(AnswerParser, WorkedExamples) {
  EXPECT_EQ(parsed("OK;Z=12|NR=345|BF=67\nNumeTipPlata=Cash;CodTipPlata=1;Suma=10,50\n"),
            R"({"state":"ok","rawState":"OK","z":12,"nr":345,"bf":67,)"
            R"("payments":[{"name":"Cash","code":1,"amount":10.5}]})");
  EXPECT_EQ(parsed("ok ; Z = 3 | NR = 10 | BF = 2\n"
                   "NumeTipPlata=Card|CodTipPlata=2|Suma=25\n"
                   "|ReceiptNo=77|AuthCode=AB12|RRN=900\n"
                   ";CardNo=XX99;BatchNo=5;CardCompany=VISA\n"),
            R"({"state":"ok","rawState":"ok","z":3,"nr":10,"bf":2,"payments":[{"name":"Card","code":2,"amount":25,)"
            R"("receiptNo":"77","authCode":"AB12","rrn":"900","cardNo":"XX99","batchNo":"5","cardCompany":"VISA"}]})");
  EXPECT_EQ(parsed("CANCELLED\n\nNumeTipPlata=Cash;CodTipPlata=1;Suma=5\nNumeTipPlata=Card;CodTipPlata=2;Suma=7,25"),
            R"({"state":"canceled","rawState":"CANCELLED","payments":[{"name":"Cash","code":1,"amount":5},)"
            R"({"name":"Card","code":2,"amount":7.25}]})");
  EXPECT_EQ(parsed("ERR;Z=1;NR=2\nprinter offline\nNumeTipPlata=Cash;Suma=3\n"),
            R"({"state":"unknown","rawState":"ERR","payments":[{"name":"Cash","code":0,"amount":3}]})");
}

TEST(AnswerParser, ContinuationWithoutSeparatorGluesOntoTheValue) {
  auto r = parseNrb("OK\nNumeTipPlata=Card|RRN=900\nCardNo=XX99\n");
  ASSERT_EQ(r.Payments.size(), 1u);
  EXPECT_EQ(r.Payments[0].RRN, "900CardNo=XX99");
  EXPECT_EQ(r.Payments[0].CardNo, "");
}

TEST(AnswerParser, BlankTextsAndLineForms) {
  const std::string start = R"({"state":"unknown","rawState":"","payments":[]})";
  EXPECT_EQ(parsed(""), start);
  EXPECT_EQ(parsed(" \n\r\n\t\n"), start);
  const std::string plain = "OK;Z=1\nNumeTipPlata=Cash;Suma=2\n";
  EXPECT_EQ(parsed("\xEF\xBB\xBFOK;Z=1\r\n\r\n\xEF\xBB\xBFNumeTipPlata=Cash;Suma=2\r\n"), parsed(plain));
  // A payment on the first line is the state line; the second line is never a continuation.
  EXPECT_EQ(parsed("NumeTipPlata=Cash;Suma=1\nNumeTipPlata=Card;Suma=2"),
            R"({"state":"unknown","rawState":"NumeTipPlata=Cash","payments":[{"name":"Card","code":0,"amount":2}]})");
  EXPECT_EQ(parsed("OK\n |Suma=9\nNumeTipPlata=A;Suma=1\n|Suma=4"),
            R"({"state":"ok","rawState":"OK","payments":[{"name":"A","code":0,"amount":4}]})");
}

TEST(AnswerParser, StateWords) {
  struct Case { const char* line; const char* state; const char* raw; } cases[] = {
      {"ok", "ok", "ok"},          {"Ok", "ok", "Ok"},
      {"  OK  ;Z=1", "ok", "OK"},  {"canceled", "canceled", "canceled"},
      {"Cancelled", "canceled", "Cancelled"}, {"CANCELED;", "canceled", "CANCELED"},
      {"CANCEL", "unknown", "CANCEL"},        {"OK!", "unknown", "OK!"},
      {"ŏk", "unknown", "ŏk"},
  };
  for (const auto& c : cases) {
    auto r = parseNrb(c.line);
    EXPECT_EQ(r.State, c.state) << c.line;
    EXPECT_EQ(r.RawState, c.raw) << c.line;
  }
}

TEST(AnswerParser, Counters) {
  struct Case { const char* line; int z, nr, bf; } cases[] = {
      {"OK;Z=0|NR=1", 0, 1, 0},
      {"OK;Z=99999999999|NR=-99999999999|BF=+7", 2147483647, -2147483648, 7},
      {"OK;Z=2147483647|NR=-2147483648", 2147483647, -2147483648, 0},
      {"OK;Z=1;NR=2|BF=3", 0, 0, 3},   // ";" belongs to the value of Z
      {"OK;Z=|NR=+|BF=1.5", 0, 0, 0},
      {"OK;z=4|Z=5|Z=6", 6, 0, 0},     // exact keys, the later wins
  };
  for (const auto& c : cases) {
    auto r = parseNrb(c.line);
    EXPECT_EQ(r.Z, c.z) << c.line;
    EXPECT_EQ(r.NR, c.nr) << c.line;
    EXPECT_EQ(r.BF, c.bf) << c.line;
  }
  EXPECT_EQ(parsed("OK;Z=0|NR=0|BF=0"), R"({"state":"ok","rawState":"OK","payments":[]})");
  EXPECT_EQ(onlyPayment("CodTipPlata=3000000000").Code, 2147483647);
}

TEST(AnswerParser, Amounts) {
  struct Case { const char* value; double amount; } cases[] = {
      {"10,50", 10.5}, {"10.50", 10.5}, {"-3,5", -3.5}, {"+2", 2}, {"1e3", 1000}, {"2,5E-1", 0.25},
      {".5", 0.5},     {"5.", 5},       {"1.234,50", 0},  {"", 0},  {"abc", 0},   {"1e", 0},
      {"0x10", 0},     {"1_000", 0},    {"1e-400", 0},    {" 7 ", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(onlyPayment(std::string("Suma=") + c.value).Amount, c.amount) << c.value;
  EXPECT_TRUE(std::isnan(onlyPayment("Suma=NaN").Amount));
  EXPECT_EQ(onlyPayment("Suma=-inf").Amount, -INFINITY);
  EXPECT_EQ(onlyPayment("Suma=Infinity").Amount, INFINITY);
  EXPECT_EQ(onlyPayment("Suma=1e400").Amount, INFINITY);
  EXPECT_EQ(onlyPayment("Suma=+nan").Amount, 0);
  // JSON has no such numbers: they go out as null and the reply stays valid.
  EXPECT_EQ(parsed("OK\nNumeTipPlata=x;Suma=NaN"),
            R"({"state":"ok","rawState":"OK","payments":[{"name":"x","code":0,"amount":null}]})");
}

TEST(AnswerParser, PaymentItems) {
  auto twice = onlyPayment("Suma=1;Suma=2|suma=5");
  EXPECT_EQ(twice.Amount, 2);
  auto empty = parseNrb("OK\nNumeTipPlata=;Suma=4\nNumeTipPlata=");
  ASSERT_EQ(empty.Payments.size(), 2u);
  EXPECT_EQ(empty.Payments[0].Name, "");
  EXPECT_EQ(empty.Payments[0].Amount, 4);
  EXPECT_EQ(empty.Payments[1].Code, 0);
  auto card = onlyPayment("PaymentDate= 2025-03-07 12:00 |CardNo=a=b");
  EXPECT_EQ(card.PaymentDate, "2025-03-07 12:00");
  EXPECT_EQ(card.CardNo, "a=b");
}

TEST(AnswerParser, Pairs) {
  auto m = pairs({" K = v ", "a=b=c", "=x", "noeq", "", "a=later", "e="});
  std::map<std::string, std::string> want{{"K", "v"}, {"a", "later"}, {"e", ""}};
  EXPECT_EQ(m, want);
}
