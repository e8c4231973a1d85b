#include "answer.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "text.h"

namespace qpb::sim {

namespace {

std::vector<std::string> splitAt(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string paymentName(const std::string& code) {
  if (code == "1") return "Numerar";
  if (code == "2") return "Card";
  return "Plata " + code;
}

}  // namespace

std::vector<std::string> splitReceipt(const std::string& content) {
  std::vector<std::string> lines = splitAt(content, '\n');
  for (auto& l : lines)
    while (!l.empty() && l.back() == '\r') l.pop_back();
  // The last line ends with CR LF too, which leaves one empty piece behind it.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool refuses(const std::string& line) {
  size_t semi = line.find(';');
  if (semi == std::string::npos) return false;
  return upperASCII(line.substr(semi + 1)).find("REFUZ") != std::string::npos;
}

std::string markRefused(const std::string& line) {
  size_t semi = line.find(';');
  if (semi == std::string::npos) return line;
  size_t comma = 0;
  for (int i = 0; i < 4; i++) {
    comma = line.find(',', i == 0 ? 0 : comma + 1);
    if (comma == std::string::npos || comma > semi) return line;
  }
  return line.substr(0, comma + 1) + "Er" + line.substr(semi);
}

std::string responseText(const std::vector<std::string>& lines, int& refusedCount) {
  std::string out;
  refusedCount = 0;
  for (const auto& l : lines) {
    if (refuses(l)) {
      refusedCount++;
      out += markRefused(l);
    } else {
      out += l;
    }
    out += "\r\n";
  }
  return out;
}

std::string answerText(const std::vector<std::string>& lines, AnswerMode mode, Counters& counters,
                       const std::string& timestamp) {
  std::string out;
  if (mode == AnswerMode::ok) {
    counters.nr++;
    counters.bf++;
    out = "OK;Z=" + std::to_string(counters.z) + "|NR=" + std::to_string(counters.nr) +
          "|BF=" + std::to_string(counters.bf) + "\r\n";
  } else {
    out = "CANCELLED\r\n";
  }
  for (const auto& l : lines) {
    if (l.empty() || l[0] != 'T') continue;
    std::vector<std::string> pieces = splitAt(l, ';');
    std::string code = pieces.size() > 1 ? trimSpace(pieces[1]) : "";
    if (!allDigits(code)) code = "1";
    std::string amount = pieces.size() > 2 ? trimSpace(pieces[2]) : "";
    if (amount.empty()) amount = "0";
    std::replace(amount.begin(), amount.end(), '.', ',');
    out += "NumeTipPlata=" + paymentName(code) + ";CodTipPlata=" + code + ";Suma=" + amount;
    if (code == "2" && mode == AnswerMode::ok) {
      // What a card terminal reports back through the driver.
      char auth[16], rrn[16];
      std::snprintf(auth, sizeof auth, "A%05d", counters.nr % 100000);
      std::snprintf(rrn, sizeof rrn, "%012d", counters.nr);
      out += ";ReceiptNo=" + std::to_string(counters.nr) + ";AuthCode=" + auth + ";RRN=" + rrn +
             ";CardNo=XXXXXXXXXXXX4242;BatchNo=" + std::to_string(counters.z) +
             ";CardCompany=VISA;PaymentDate=" + timestamp;
    }
    out += "\r\n";
  }
  return out;
}

void continueCounters(const std::string& answer, Counters& counters) {
  std::string first = answer.substr(0, answer.find('\n'));
  static const std::regex kCounter(R"((Z|NR|BF)=(\d{1,9}))");
  for (std::sregex_iterator it(first.begin(), first.end(), kCounter), end; it != end; ++it) {
    int v = std::stoi((*it)[2].str());
    std::string key = (*it)[1].str();
    int& target = key == "Z" ? counters.z : key == "NR" ? counters.nr : counters.bf;
    target = std::max(target, v);
  }
}

}  // namespace qpb::sim
