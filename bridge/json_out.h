#pragma once
// The one JSON writer of the program (replies and the settings file):
// compact, keys of maps in ascending byte order (nlohmann::json) or in record
// order (nlohmann::ordered_json), <, > and & escaped, invalid UTF-8 replaced
// by U+FFFD, numbers in their shortest form (25, 12.5, 1e-7, 1e+21).
// nlohmann's own dump writes 25.0 and leaves <>& alone, hence this encoder.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qpb {

std::string jsonString(std::string_view s);
std::string jsonNumber(double d);  // non-finite numbers have no JSON form: written as null
std::string encodeJSON(const nlohmann::json& v);
std::string encodeJSON(const nlohmann::ordered_json& v);

}  // namespace qpb

namespace qpb {

// A reply object: a key-to-value map whose keys come out in ascending byte
// order. Records that keep their field order go in as ordered_json or as
// already encoded text.
class JsonReply {
 public:
  JsonReply& set(const std::string& key, const nlohmann::json& v) { return setRaw(key, encodeJSON(v)); }
  JsonReply& set(const std::string& key, const nlohmann::ordered_json& v) { return setRaw(key, encodeJSON(v)); }
  JsonReply& set(const std::string& key, const char* v) { return setRaw(key, jsonString(v)); }
  JsonReply& set(const std::string& key, const std::string& v) { return setRaw(key, jsonString(v)); }
  JsonReply& set(const std::string& key, bool v) { return setRaw(key, v ? "true" : "false"); }
  JsonReply& set(const std::string& key, long long v) { return setRaw(key, std::to_string(v)); }
  JsonReply& set(const std::string& key, int v) { return setRaw(key, std::to_string(v)); }
  JsonReply& setRaw(const std::string& key, std::string encoded) {
    members_[key] = std::move(encoded);
    return *this;
  }
  bool has(const std::string& key) const { return members_.count(key) != 0; }
  std::string encode() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : members_) {
      if (!first) out += ',';
      first = false;
      out += jsonString(k) + ":" + v;
    }
    return out + "}";
  }

 private:
  std::map<std::string, std::string> members_;  // std::string orders by bytes
};

}  // namespace qpb
