#include "cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "identity.h"

namespace qpb {

namespace {

enum class Kind { text, integer, flag };

struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
};

const OptionDef kOptions[] = {
    {"autostart", Kind::flag, "started by Windows at login: leave without a message when a bridge already runs"},
    {"config", Kind::text, "config file"},
    {"dev", Kind::flag, "allow file:// pages (test.html) and echo the log to the console"},
    {"dir", Kind::text, "folder watched by Tallyport (default: auto-detect / config)"},
    {"no-autostart", Kind::flag, "do not register the Windows autostart"},
    {"no-tray", Kind::flag, "no tray icon (console only)"},
    {"port", Kind::integer, "localhost port (default 7788 / config)"},
    {"version", Kind::flag, "print version and exit"},
};

const OptionDef* find(const std::string& name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

bool parseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return out = true, true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return out = false, true;
  return false;
}

// Decimal, or 0x / 0o / 0b / leading-0 octal, with an optional sign.
bool parseInt(const std::string& v, int& out, std::string& why) {
  if (v.empty()) return why = "parse error", false;
  std::string s;
  for (char c : v)
    if (c != '_') s += c;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') neg = s[i++] == '-';
  int base = 10;
  if (s.size() > i + 1 && s[i] == '0') {
    char p = s[i + 1];
    if (p == 'x' || p == 'X') base = 16, i += 2;
    else if (p == 'o' || p == 'O') base = 8, i += 2;
    else if (p == 'b' || p == 'B') base = 2, i += 2;
    else base = 8, i += 1;
  }
  if (i >= s.size()) return why = "parse error", false;
  long long n = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= base) return why = "parse error", false;
    n = n * base + d;
    if (n > static_cast<long long>(INT_MAX) + 1) return why = "value out of range", false;
  }
  if (neg) n = -n;
  if (n > INT_MAX || n < INT_MIN) return why = "value out of range", false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

std::string usageText(const std::string& defaultConfig) {
  std::string out = std::string("Usage of ") + kName + ":\n";
  for (const auto& o : kOptions) {
    out += std::string("  -") + o.name;
    if (o.kind == Kind::text) out += " string";
    if (o.kind == Kind::integer) out += " int";
    out += std::string("\n    \t") + o.help;
    if (std::string(o.name) == "config") out += " (default \"" + defaultConfig + "\")";
    out += "\n";
  }
  return out;
}

ParseOutcome parseCommandLine(const std::vector<std::string>& args, const std::string& defaultConfig, Options& out) {
  out.config = defaultConfig;
  auto fail = [](std::string m) { return ParseOutcome{ParseOutcome::error, std::move(m)}; };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    std::string name = body, value;
    bool hasValue = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    const OptionDef* def = find(name);
    if (!def) {
      if (name == "h" || name == "help") return ParseOutcome{ParseOutcome::help, ""};
      return fail("flag provided but not defined: -" + name);
    }
    if (def->kind == Kind::flag) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      if (name == "dev") out.dev = b;
      else if (name == "no-tray") out.noTray = b;
      else if (name == "no-autostart") out.noAutostart = b;
      else if (name == "autostart") out.autostart = b;
      else if (name == "version") out.version = b;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (def->kind == Kind::integer) {
      std::string why;
      if (!parseInt(value, out.port, why))
        return fail("invalid value \"" + value + "\" for flag -" + name + ": " + why);
    } else if (name == "dir") {
      out.dir = value;
    } else if (name == "config") {
      out.config = value;
    }
  }
  return ParseOutcome{};
}

}  // namespace qpb
