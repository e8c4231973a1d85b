#pragma once
// Reading JSON from outside (request bodies, the settings file, manifests,
// the single-instance probe): one value, keys matched without regard to
// letter case, unknown keys ignored, strict types, a null keeps the default.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace qpb {

using JValue = nlohmann::ordered_json;  // keeps member order, so of two spellings of a key the later wins

// Deeper values are refused: no real body comes near, and the library copies
// and writes trees recursively on the handlers' thread stacks.
constexpr size_t kMaxJsonDepth = 64;
// Error texts quote at most this much of the input.
constexpr size_t kMaxQuotedInput = 200;

// Decodes the first JSON value within the first `limit` bytes of `data`;
// anything after that value is not read. A value that does not end within
// the limit, nested deeper than kMaxJsonDepth, or text that is not JSON, is
// an error. Bytes that are not UTF-8 and escapes of lone surrogates read as
// U+FFFD, as browsers decode and encode text.
Result<JValue> decodeFirstValue(std::string_view data, size_t limit);

// Field readers for decoding into records. Each looks up `key` ignoring
// letter case (the last non-null match wins) and leaves `out` alone when the
// key is missing or null. A value of the wrong JSON type is an error.
class JsonFields {
 public:
  explicit JsonFields(const JValue& obj) : obj_(obj) {}
  // The top-level value must be an object (or null: nothing to read).
  Err checkObject(std::string_view what) const;
  Err text(std::string_view key, std::string& out) const;
  Err flag(std::string_view key, bool& out) const;
  Err optionalFlag(std::string_view key, std::optional<bool>& out) const;
  Err int32(std::string_view key, int& out) const;
  Err textList(std::string_view key, std::vector<std::string>& out) const;
  Err object(std::string_view key, const JValue*& out) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

 private:
  const JValue* find(std::string_view key) const;
  const JValue& obj_;
};

}  // namespace qpb
