#include "json_in.h"

#include "text.h"

namespace qpb {

namespace {

// The DOM builder of nlohmann, keeping the parser's message on failure and
// refusing values nested deeper than kMaxDepth.
struct DomBuilder : nlohmann::detail::json_sax_dom_parser<JValue> {
  using Base = nlohmann::detail::json_sax_dom_parser<JValue>;
  std::string message;
  size_t depth = 0;
  explicit DomBuilder(JValue& out) : Base(out, false) {}
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() {
    depth--;
    return Base::end_object();
  }
  bool end_array() {
    depth--;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    message = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto p = message.find("] "); p != std::string::npos && message[0] == '[') message.erase(0, p + 2);
    // The message quotes the text read last, which can be the whole input
    // and can end inside a character.
    message = decodeUTF8Lossy(clipText(message, kMaxQuotedInput));
    return Base::parse_error(pos, token, ex);
  }

 private:
  bool enter() {
    if (++depth <= kMaxJsonDepth) return true;
    message = "json: exceeded max depth";
    return false;
  }
};

// Browsers' own encoders write a lone surrogate as U+FFFD; an escape of one
// ("\ud83d" from a name cut inside an emoji) is read the same way. The
// replacement "\ufffd" has the escape's length.
void replaceLoneSurrogateEscapes(std::string& s) {
  auto hex4 = [&](size_t at, unsigned& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (size_t k = at; k < at + 4; k++) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  bool inString = false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '"') inString = !inString;
    if (!inString || s[i] != '\\') continue;
    if (i + 1 >= s.size() || s[i + 1] != 'u') {
      i++;  // a one-character escape such as \" or \\ .
      continue;
    }
    unsigned u, low;
    if (!hex4(i + 2, u)) continue;
    bool high = u >= 0xD800 && u <= 0xDBFF;
    bool paired = high && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(i + 8, low) &&
                  low >= 0xDC00 && low <= 0xDFFF;
    if (paired) {
      i += 11;
    } else {
      if (u >= 0xD800 && u <= 0xDFFF) s.replace(i + 2, 4, "fffd");
      i += 5;
    }
  }
}

const char* typeName(const JValue& v) {
  switch (v.type()) {
    case JValue::value_t::string: return "string";
    case JValue::value_t::boolean: return "bool";
    case JValue::value_t::array: return "array";
    case JValue::value_t::object: return "object";
    case JValue::value_t::null: return "null";
    default: return "number";
  }
}

Err typeError(std::string_view key, const JValue& v, const char* want) {
  return error("json: cannot unmarshal " + std::string(typeName(v)) + " into field " + std::string(key) +
               " of type " + want);
}

}  // namespace

Result<JValue> decodeFirstValue(std::string_view data, size_t limit) {
  if (data.size() > limit) data = data.substr(0, limit);
  std::string text = decodeUTF8Lossy(data);
  replaceLoneSurrogateEscapes(text);
  JValue result;
  DomBuilder sax(result);
  bool ok = false;
  try {
    ok = JValue::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& e) {
    return Result<JValue>::fail(decodeUTF8Lossy(clipText(e.what(), kMaxQuotedInput)));
  }
  if (!ok || sax.is_errored()) {
    return Result<JValue>::fail(sax.message.empty() ? "invalid JSON" : sax.message);
  }
  return Result<JValue>::ok(std::move(result));
}

Err JsonFields::checkObject(std::string_view what) const {
  if (obj_.is_object() || obj_.is_null()) return std::nullopt;
  return error("json: cannot unmarshal " + std::string(typeName(obj_)) + " into " + std::string(what));
}

const JValue* JsonFields::find(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  const JValue* found = nullptr;
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    if (!it.value().is_null() && equalFold(it.key(), key)) found = &it.value();
  }
  return found;
}

Err JsonFields::text(std::string_view key, std::string& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return typeError(key, *v, "string");
  out = v->get<std::string>();
  return std::nullopt;
}

Err JsonFields::flag(std::string_view key, bool& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return typeError(key, *v, "bool");
  out = v->get<bool>();
  return std::nullopt;
}

Err JsonFields::optionalFlag(std::string_view key, std::optional<bool>& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return typeError(key, *v, "bool");
  out = v->get<bool>();
  return std::nullopt;
}

Err JsonFields::int32(std::string_view key, int& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    long long n = v->get<long long>();
    if (n >= INT32_MIN && n <= INT32_MAX) {
      out = static_cast<int>(n);
      return std::nullopt;
    }
  } else if (v->is_number_unsigned()) {
    unsigned long long n = v->get<unsigned long long>();
    if (n <= INT32_MAX) {
      out = static_cast<int>(n);
      return std::nullopt;
    }
  }
  return typeError(key, *v, "int");
}

Err JsonFields::textList(std::string_view key, std::vector<std::string>& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) return typeError(key, *v, "[]string");
  std::vector<std::string> list;
  for (const auto& e : *v) {
    if (e.is_null()) {
      list.emplace_back();
      continue;
    }
    if (!e.is_string()) return typeError(key, e, "string");
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

Err JsonFields::object(std::string_view key, const JValue*& out) const {
  const JValue* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_object()) return typeError(key, *v, "object");
  out = v;
  return std::nullopt;
}

}  // namespace qpb
