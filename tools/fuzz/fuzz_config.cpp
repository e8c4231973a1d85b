// The settings file may have been edited by hand. Whatever it holds must load
// without harm, and a record that loaded must come back unchanged from the
// file the program would save for it (the program rewrites the file at every
// save, so a record that does not survive its own file loses settings).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "connection_stack.h"

namespace {

bool same(const qpb::config& a, const qpb::config& b) {
  return a.Dir == b.Dir && a.DirSource == b.DirSource && a.Port == b.Port && a.Origins == b.Origins &&
         a.Autostart == b.Autostart && a.UpdateURL == b.UpdateURL && a.PosURL == b.PosURL && a.Dev == b.Dev &&
         a.CardTerminal == b.CardTerminal;
}

}  // namespace

static int oneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto loaded = qpb::decodeConfig(text);
  if (loaded.err) return 0;
  const qpb::config& c = loaded.value;
  if (c.Port < 1 || c.Port > 65535) std::abort();

  std::string file = qpb::encodeConfigFile(c) + "\n";
  auto again = qpb::decodeConfig(file);
  if (again.err || !same(c, again.value)) std::abort();
  if (qpb::encodeConfigFile(again.value) + "\n" != file) std::abort();
  if (!nlohmann::json::accept(qpb::encodeConfigCompact(c))) std::abort();
  c.posURL();
  c.updateURL();
  return 0;
}

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
