#pragma once
// What the fiscal driver leaves for a receipt: finding its answer (".nrb") and
// response files in the data folder, picking the refused lines out of the
// response, and reading the answer file into a record.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeutil.h"

namespace qpb {

// One payment of an answer file, fields in their JSON order.
struct nrbPayment {
  std::string Name;         // "name"      <- NumeTipPlata
  int Code = 0;             // "code"      <- CodTipPlata
  double Amount = 0;        // "amount"    <- Suma
  std::string ReceiptNo;    // "receiptNo" <- ReceiptNo   (written when not empty, like the rest)
  std::string AuthCode;     // "authCode"  <- AuthCode
  std::string RRN;          // "rrn"       <- RRN
  std::string CardNo;       // "cardNo"    <- CardNo
  std::string BatchNo;      // "batchNo"   <- BatchNo
  std::string CardCompany;  // "cardCompany" <- CardCompany
  std::string PaymentDate;  // "paymentDate" <- PaymentDate
};

// A parsed answer file, fields in their JSON order.
struct nrbResult {
  std::string State = "unknown";  // "ok", "canceled" or "unknown"
  std::string RawState;           // the state word as written, trimmed
  int Z = 0;                      // written when not 0
  int NR = 0;
  int BF = 0;
  std::vector<nrbPayment> Payments;  // always written, [] when empty
};

// Never fails: whatever cannot be read keeps its start value.
nrbResult parseNrb(std::string_view text);

// key=value items: split at the first "=", both sides trimmed; an item
// without "=" or starting with "=" is skipped; a later key wins.
std::map<std::string, std::string> pairs(const std::vector<std::string>& items);

// The record in field order. An amount that is not a number or infinite has
// no JSON number form and goes out as null.
nlohmann::ordered_json toJSON(const nrbResult& r);

// True when the id occurs in the name with no ASCII digit right before or
// right after that occurrence.
bool nameHasID(std::string_view name, std::string_view id);

// The response's refused lines, in order: trimmed, cut to their first 300 bytes.
std::vector<std::string> refusedLines(std::string_view response);

// Answer and response files are read whole only up to this size.
inline constexpr size_t kAnswerFileLimit = 262144;

class ListingCache;

struct AnswerFiles {
  std::string response;  // empty when none was found
  std::string answer;
};

// The driver's files for one receipt. freshSince: files modified before it
// are ignored (none: every age counts). deep: after the lookup by the usual
// names, also scan "raspuns" and the data folder for any name holding the id
// (skipped when both were found by name).
// The deep scan's listings come from the program's shared ListingCache, and
// the lookup by name skips the names its kept listing of "raspuns" lacks when
// that listing stands for one taken now.
AnswerFiles findAnswer(const std::string& dataDir, const std::string& id, std::optional<WallTime> freshSince,
                       bool deep);
// The same with listings from the given cache, or (nullptr) taken now.
AnswerFiles findAnswer(const std::string& dataDir, const std::string& id, std::optional<WallTime> freshSince,
                       bool deep, ListingCache* listings);

}  // namespace qpb
