// Entry point: the arguments reach start-up as UTF-8 texts.
#include <string>
#include <vector>

#include "platform/sys.h"
#include "startup.h"

#ifdef _WIN32
#include "platform/win_text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.push_back(qpb::win::utf8(argv[i]));
  qpb::sys::exitProcess(qpb::runBridge(args));
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qpb::sys::exitProcess(qpb::runBridge(args));
}
#endif
