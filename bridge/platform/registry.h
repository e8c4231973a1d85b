#pragma once
// Values of the current user's registry (HKEY_CURRENT_USER). The Windows build
// reaches the real registry; other builds keep an in-memory one. Callers take
// a Registry& so that tests can put another one in place.
#include <optional>
#include <string>

namespace qpb::reg {

// A failed registry call: where it failed, whether the system answered "file
// not found" (code 2: a missing key or value) and the system's message text.
struct Failure {
  enum class Step { openKey, value };
  Step step = Step::value;
  bool notFound = false;
  std::string message;
};
using Status = std::optional<Failure>;  // empty: success

struct Value {
  Status status;          // set when the key could not be opened or the value not read
  bool isString = false;  // a string-typed value, taken as stored (references not expanded)
  std::string data;       // the string, when isString
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens the key with the right to query values only and reads one value.
  virtual Value read(const std::string& key, const std::string& name) = 0;
  // Opens the key with the right to set values only, creating it when missing,
  // and writes a plain string value (REG_SZ), replacing what was there.
  virtual Status writeString(const std::string& key, const std::string& name, const std::string& data) = 0;
  // Opens the existing key with the right to set values only and deletes one value.
  virtual Status remove(const std::string& key, const std::string& name) = 0;
};

// The registry of the current user: the real one on Windows, a process-wide
// in-memory one (empty at start, accepting writes) elsewhere.
Registry& userRegistry();

}  // namespace qpb::reg
