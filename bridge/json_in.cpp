#include "json_in.h"

#include "text.h"

namespace qpb {

namespace {

// The DOM builder of nlohmann, keeping the parser's message on failure.
struct DomBuilder : nlohmann::detail::json_sax_dom_parser<JValue> {
  using Base = nlohmann::detail::json_sax_dom_parser<JValue>;
  std::string message;
  explicit DomBuilder(JValue& out) : Base(out, false) {}
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    message = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto p = message.find("] "); p != std::string::npos && message[0] == '[') message.erase(0, p + 2);
    return Base::parse_error(pos, token, ex);
  }
};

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
  JValue result;
  DomBuilder sax(result);
  bool ok = false;
  try {
    ok = JValue::sax_parse(data.begin(), data.end(), &sax, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& e) {
    return Result<JValue>::fail(e.what());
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
