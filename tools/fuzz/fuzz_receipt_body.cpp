// The body of POST /print as the handler reads it (the body rule with a
// 256 KiB limit, then "lines" and "id"), and the line rules on whatever lines
// arrive. The input also goes to the line rules directly, split at LF, so
// that they see arbitrary lines even when the bytes are no JSON. Every
// message must go out as valid JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "connection_stack.h"
#include "json_in.h"
#include "json_out.h"
#include "receipt.h"

namespace {

constexpr size_t kPrintBodyLimit = 262144;

void checkLines(const std::vector<std::string>& lines) {
  qpb::Err e = qpb::validateLines(lines);
  if (e) {
    if (!nlohmann::json::accept(qpb::jsonString(*e))) std::abort();
    return;
  }
  // Accepted lines: 1 to 500, S before a last T, each within 400 bytes.
  if (lines.empty() || lines.size() > qpb::kMaxReceiptLines) std::abort();
  if (qpb::withoutLineEnd(lines.back())[0] != 'T') std::abort();
  for (const auto& l : lines)
    if (qpb::withoutLineEnd(l).size() > qpb::kMaxReceiptLineBytes) std::abort();
  std::string total = qpb::totalOf(lines);
  (void)total;
}

}  // namespace

static int oneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  auto value = qpb::decodeFirstValue(body, kPrintBodyLimit);
  if (!value.err) {
    qpb::JsonFields fields(value.value);
    std::vector<std::string> lines;
    std::string id;
    if (!fields.checkObject("printRequest") && !fields.text("id", id) && !fields.textList("lines", lines)) {
      checkLines(lines);
      qpb::isReceiptID(id);
    }
  } else if (!nlohmann::json::accept(qpb::jsonString(*value.err))) {
    std::abort();
  }

  std::vector<std::string> raw;
  size_t start = 0;
  for (size_t i = 0; i <= body.size(); i++) {
    if (i == body.size() || body[i] == '\n') {
      raw.emplace_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  checkLines(raw);
  return 0;
}

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
