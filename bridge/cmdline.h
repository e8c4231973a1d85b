#pragma once
// The command line: a single or double hyphen and the option name; a text or
// integer takes its value after "=" or as the next argument; a switch stands
// alone or as name=true / name=false. Parsing stops at the first argument that
// is not an option, or after a lone "--". No option-parser library has these
// exact rules (and its help and error texts), so this small parser is our own.
#include <string>
#include <vector>

namespace qpb {

struct Options {
  std::string dir;
  int port = 0;
  std::string config;  // default: the state folder's settings file, filled by the caller
  bool dev = false;
  bool noTray = false;
  bool noAutostart = false;
  bool autostart = false;
  bool version = false;
};

struct ParseOutcome {
  enum Kind { ok, help, error } kind = ok;
  std::string message;  // for error: the problem
};

// args excludes the program name. defaultConfig is the default of `config`.
ParseOutcome parseCommandLine(const std::vector<std::string>& args, const std::string& defaultConfig, Options& out);
// The usage summary of every option with its help text.
std::string usageText(const std::string& defaultConfig);

}  // namespace qpb
