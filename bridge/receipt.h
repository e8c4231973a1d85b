#pragma once
// Receipt files for the fiscal driver: the line rules, the receipt id, the
// duplicate window and the writer that never leaves a partial <id>.txt.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "timeutil.h"

namespace qpb {

// The driver moves executed receipts into this subfolder of the data folder.
inline constexpr const char* kExecutedFolder = "executate";
inline constexpr int kMaxReceiptLines = 500;
inline constexpr size_t kMaxReceiptLineBytes = 400;
// A receipt id sent again within this window is not printed again.
inline constexpr std::chrono::seconds kDuplicateWindow{900};

// Seven digits, 1000000 to 8999999.
bool isReceiptID(std::string_view id);

// The line rules, first failure wins; the message is the one shown to the shop.
Err validateLines(const std::vector<std::string>& lines);

// The third ";"-separated piece of the last line as received, or "?" (for the log).
std::string totalOf(const std::vector<std::string>& lines);

// The line without its trailing CR and LF characters.
std::string_view withoutLineEnd(std::string_view line);

// The path of a receipt file named by id that was modified less than the
// duplicate window before now (or later than now): first the data folder,
// then the executed folder.
std::optional<std::string> recentReceipt(const std::string& dataDir, const std::string& id, WallTime now);

struct WrittenReceipt {
  std::string id;
  std::string path;
};

// Writes the lines (each ending in CR LF) as <id>.txt in the data folder by
// way of <id>.tmp, flushed to disk before the rename. An empty id is chosen
// from the ids not yet used in the data and executed folders.
Result<WrittenReceipt> writeReceipt(const std::string& dataDir, const std::vector<std::string>& lines,
                                    std::string id);

}  // namespace qpb
