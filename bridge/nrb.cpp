#include "nrb.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>

#include "listing_cache.h"
#include "path.h"
#include "platform/fs.h"
#include "text.h"

namespace qpb {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kPaymentStart = "NumeTipPlata=";
constexpr const char* kAnswerFolder = "raspuns";

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string valueOf(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits; anything else is 0, and numbers beyond
// the 32-bit range stop at its limits.
int readInt32(std::string_view v) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return 0;
  long long n = 0;
  for (; i < v.size(); i++) {
    if (!isDigit(v[i])) return 0;
    if (n <= static_cast<long long>(INT_MAX) + 1) n = n * 10 + (v[i] - '0');
  }
  if (negative) return n > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-n);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// A decimal number with optional sign, fraction and exponent, "," read as
// "."; also the words NaN, Inf and Infinity. Unreadable values give 0.
// from_chars alone would take hexadecimal-free forms but not a leading "+",
// hence the shape check first.
double readAmount(std::string v) {
  for (char& c : v)
    if (c == ',') c = '.';
  std::string_view s = v;
  bool negative = false;
  bool signed_ = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (signed_) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string word = lowerASCII(s);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word == "nan" && !signed_) return std::numeric_limits<double>::quiet_NaN();

  size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isDigit(s[i])) i++, digits++;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) i++, expDigits++;
    if (expDigits == 0) return 0;
  }
  if (i != s.size()) return 0;

  double d = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero; strtod says which.
    d = std::strtod(std::string(s).c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return 0;
  }
  return negative ? -d : d;
}

// The freshness test: the path exists, is not a folder and, with a limit,
// was not modified before it.
std::optional<fs::FileStat> fresh(const std::string& path, const std::optional<WallTime>& freshSince) {
  fs::FileStat st = fs::stat(path);
  if (!st.exists || st.dir) return std::nullopt;
  if (freshSince && st.mtime < *freshSince) return std::nullopt;
  return st;
}

// The whole file up to the size cap; any failure gives an empty text.
std::string readCapped(const std::string& path, const fs::FileStat& st) {
  if (st.size > static_cast<long long>(kAnswerFileLimit)) return "";
  auto r = fs::readFile(path, kAnswerFileLimit);
  return r.err ? "" : r.value;
}

std::string readFresh(const std::string& path, const std::optional<WallTime>& freshSince) {
  auto st = fresh(path, freshSince);
  return st ? readCapped(path, *st) : "";
}

// Windows opens a name in any letter case, so only a name the listing lacks in
// every case is surely absent.
bool listedInAnyCase(const std::vector<std::string>& names, const std::string& name) {
  std::string lower = lowerASCII(name);
  for (const auto& n : names)
    if (n.size() == name.size() && lowerASCII(n) == lower) return true;
  return false;
}

bool endsInNrb(std::string_view name) { return name.size() >= 4 && lowerASCII(name.substr(name.size() - 4)) == ".nrb"; }

// The newest fresh, readable, non-empty file of one kind met by the deep scan.
// The noted time starts at the earliest moment, so the first candidate read
// replaces whatever the lookup by name found.
struct Held {
  std::string& text;
  WallTime noted = WallTime::min();

  void consider(const std::string& path, const std::optional<WallTime>& freshSince) {
    auto st = fresh(path, freshSince);
    if (!st || (!text.empty() && !(st->mtime > noted))) return;
    std::string got = readCapped(path, *st);
    if (got.empty()) return;
    text = std::move(got);
    noted = st->mtime;
  }
};

}  // namespace

std::map<std::string, std::string> pairs(const std::vector<std::string>& items) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out[trimSpace(std::string_view(item).substr(0, eq))] = trimSpace(std::string_view(item).substr(eq + 1));
  }
  return out;
}

nrbResult parseNrb(std::string_view text) {
  nrbResult r;
  std::string noCR;
  noCR.reserve(text.size());
  for (char c : text)
    if (c != '\r') noCR += c;

  std::vector<std::string> logical;
  for (const auto& raw : split(noCR, '\n')) {
    std::string_view line = raw;
    if (line.substr(0, kBOM.size()) == kBOM) line.remove_prefix(kBOM.size());
    std::string trimmed = trimSpace(line);
    if (trimmed.empty()) continue;
    if (logical.size() >= 2 && !startsWith(trimmed, kPaymentStart)) logical.back() += trimmed;
    else logical.push_back(std::move(trimmed));
  }
  if (logical.empty()) return r;

  const std::string& stateLine = logical[0];
  size_t semi = stateLine.find(';');
  r.RawState = trimSpace(std::string_view(stateLine).substr(0, semi));
  // Only ASCII words are recognised, and no other character upper-cases into one.
  std::string upper = upperASCII(r.RawState);
  if (upper == "OK") r.State = "ok";
  else if (upper == "CANCELLED" || upper == "CANCELED") r.State = "canceled";
  if (semi != std::string::npos) {
    auto counters = pairs(split(std::string_view(stateLine).substr(semi + 1), '|'));
    r.Z = readInt32(valueOf(counters, "Z"));
    r.NR = readInt32(valueOf(counters, "NR"));
    r.BF = readInt32(valueOf(counters, "BF"));
  }

  for (size_t i = 1; i < logical.size(); i++) {
    if (!startsWith(logical[i], kPaymentStart)) continue;
    std::vector<std::string> items;
    for (const auto& piece : split(logical[i], ';'))
      for (auto& item : split(piece, '|')) items.push_back(std::move(item));
    auto kv = pairs(items);
    nrbPayment p;
    p.Name = valueOf(kv, "NumeTipPlata");
    p.Code = readInt32(valueOf(kv, "CodTipPlata"));
    p.Amount = readAmount(valueOf(kv, "Suma"));
    p.ReceiptNo = valueOf(kv, "ReceiptNo");
    p.AuthCode = valueOf(kv, "AuthCode");
    p.RRN = valueOf(kv, "RRN");
    p.CardNo = valueOf(kv, "CardNo");
    p.BatchNo = valueOf(kv, "BatchNo");
    p.CardCompany = valueOf(kv, "CardCompany");
    p.PaymentDate = valueOf(kv, "PaymentDate");
    r.Payments.push_back(std::move(p));
  }
  return r;
}

nlohmann::ordered_json toJSON(const nrbResult& r) {
  nlohmann::ordered_json j;
  j["state"] = r.State;
  j["rawState"] = r.RawState;
  if (r.Z != 0) j["z"] = r.Z;
  if (r.NR != 0) j["nr"] = r.NR;
  if (r.BF != 0) j["bf"] = r.BF;
  auto payments = nlohmann::ordered_json::array();
  for (const auto& p : r.Payments) {
    nlohmann::ordered_json pj;
    pj["name"] = p.Name;
    pj["code"] = p.Code;
    pj["amount"] = p.Amount;  // NaN and infinities are encoded as null
    auto optional = [&](const char* key, const std::string& v) {
      if (!v.empty()) pj[key] = v;
    };
    optional("receiptNo", p.ReceiptNo);
    optional("authCode", p.AuthCode);
    optional("rrn", p.RRN);
    optional("cardNo", p.CardNo);
    optional("batchNo", p.BatchNo);
    optional("cardCompany", p.CardCompany);
    optional("paymentDate", p.PaymentDate);
    payments.push_back(std::move(pj));
  }
  j["payments"] = std::move(payments);
  return j;
}

bool nameHasID(std::string_view name, std::string_view id) {
  if (id.empty()) return false;
  for (size_t pos = name.find(id); pos != std::string_view::npos; pos = name.find(id, pos + 1)) {
    bool digitBefore = pos > 0 && isDigit(name[pos - 1]);
    size_t end = pos + id.size();
    bool digitAfter = end < name.size() && isDigit(name[end]);
    if (!digitBefore && !digitAfter) return true;
  }
  return false;
}

std::vector<std::string> refusedLines(std::string_view response) {
  // The shape "^[A-Z],[^,;]*,[^,;]*,[^,;]*,Er;" checked by hand: every waiting
  // status request runs this on each look, and the fields hold no "," so no
  // backtracking is needed.
  auto refused = [](std::string_view s) {
    if (s.size() < 2 || s[0] < 'A' || s[0] > 'Z' || s[1] != ',') return false;
    size_t i = 2;
    for (int field = 0; field < 3; field++) {
      while (i < s.size() && s[i] != ',' && s[i] != ';') i++;
      if (i >= s.size() || s[i] != ',') return false;
      i++;
    }
    return s.substr(i, 3) == "Er;";
  };
  std::vector<std::string> out;
  for (const auto& piece : split(response, '\n')) {
    std::string line = trimSpace(piece);
    if (!refused(line)) continue;
    if (line.size() > 300) line.resize(300);
    out.push_back(std::move(line));
  }
  return out;
}

AnswerFiles findAnswer(const std::string& dataDir, const std::string& id, std::optional<WallTime> freshSince,
                       bool deep) {
  return findAnswer(dataDir, id, freshSince, deep, &sharedListings());
}

AnswerFiles findAnswer(const std::string& dataDir, const std::string& id, std::optional<WallTime> freshSince,
                       bool deep, ListingCache* listings) {
  AnswerFiles out;
  // No data folder configured: nothing to find (an empty folder path would
  // otherwise name the working directory).
  if (dataDir.empty()) return out;
  std::string answerDir = joinPath(dataDir, kAnswerFolder);
  // Every look of every waiting page reads up to four names that mostly do not
  // exist yet. Where the kept listing of the answer folder stands for one taken
  // now, a name it lacks is not opened; a name it has is read as ever, so a
  // file rewritten in place is seen.
  NamesHoldingID listed = listings ? listings->keptNamesHolding(answerDir, id) : std::nullopt;
  auto readNamed = [&](const std::string& name) -> std::string {
    if (listed && !listedInAnyCase(*listed, name)) return "";
    return readFresh(joinPath(answerDir, name), freshSince);
  };
  for (const char* suffix : {".nrb", ".txt.nrb", ".NRB"}) {
    out.answer = readNamed(id + suffix);
    if (!out.answer.empty()) break;
  }
  out.response = readNamed(id + ".txt");
  if ((!out.answer.empty() && !out.response.empty()) || !deep) return out;

  Held answer{out.answer}, response{out.response};
  for (const std::string& folder : {answerDir, dataDir}) {
    NamesHoldingID names = listings ? listings->namesHolding(folder, id) : listNamesHolding(folder, id);
    if (!names) continue;
    bool isAnswerFolder = folder == answerDir;
    for (const auto& name : *names) {
      std::string path = joinPath(folder, name);
      if (endsInNrb(name)) answer.consider(path, freshSince);
      else if (isAnswerFolder) response.consider(path, freshSince);
    }
  }
  return out;
}

}  // namespace qpb
