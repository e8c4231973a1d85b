#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "platform/process.h"
#include "platform/win_text.h"

namespace qpb::proc {

namespace {

// One argument quoted so that the usual command-line parsing of the new
// process gives it back unchanged (Windows offers no call for this).
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    cmd.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, L'\\');  // before the closing quote
  cmd += L'"';
}

}  // namespace

std::vector<std::string> ownArguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; i++) args.push_back(win::utf8(argv[i]));
  LocalFree(argv);
  return args;
}

namespace {

class WindowsChild : public Child {
 public:
  explicit WindowsChild(HANDLE process) : process_(process) {}
  ~WindowsChild() override { CloseHandle(process_); }
  bool running() override { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  void end() override {
    TerminateProcess(process_, 1);
    // Its executable stays locked until it has really gone.
    WaitForSingleObject(process_, 10000);
  }

 private:
  HANDLE process_;
};

}  // namespace

Result<std::unique_ptr<Child>> startChild(const std::string& exe, const std::vector<std::string>& args) {
  using R = Result<std::unique_ptr<Child>>;
  std::wstring wexe = win::wide(exe);
  std::wstring cmd;
  appendQuoted(cmd, wexe);
  for (const auto& a : args) {
    cmd += L' ';
    appendQuoted(cmd, win::wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // No standard handles: none are inherited, and the three given are empty.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi))
    return R::fail(win::lastError("start", exe));
  CloseHandle(pi.hThread);
  return R::ok(std::make_unique<WindowsChild>(pi.hProcess));
}

Err startDetached(const std::string& exe, const std::vector<std::string>& args) {
  auto child = startChild(exe, args);
  return child.err;
}

}  // namespace qpb::proc
