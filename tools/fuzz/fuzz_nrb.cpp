// Answer and response files are written by the fiscal driver, and a file
// caught half-written reads as any prefix of one: every byte sequence must
// parse, and what the status reply makes of it must be valid JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "connection_stack.h"
#include "json_out.h"
#include "nrb.h"

static int oneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  qpb::nrbResult r = qpb::parseNrb(text);
  if (r.State != "ok" && r.State != "canceled" && r.State != "unknown") std::abort();
  // Amounts such as NaN or 1e999 have no JSON number form; the reply must still parse.
  std::string encoded = qpb::encodeJSON(qpb::toJSON(r));
  if (!nlohmann::json::accept(encoded)) std::abort();
  // The raw text goes into the reply too, as a string.
  if (!nlohmann::json::accept(qpb::jsonString(text))) std::abort();

  for (const std::string& line : qpb::refusedLines(text)) {
    if (line.size() > 300) std::abort();
    if (!nlohmann::json::accept(qpb::jsonString(line))) std::abort();
  }
  qpb::nameHasID(text, "1234567");
  return 0;
}

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
