#include "bridge_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "text.h"

namespace qpb::testing {

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return v;
  return "";
}

bool HttpReply::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lowerASCII(k) == lowerASCII(name)) return true;
  return false;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& target, const Headers& headers,
                      const std::string& body, std::chrono::milliseconds timeout) {
  HttpReply reply;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) {
    if (lowerASCII(k) == "host") hasHost = true;
    req += k + ": " + v + "\r\n";
  }
  if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos)
      reply.headers.emplace_back(line.substr(0, colon), trimSpace(line.substr(colon + 1)));
    pos = eol + 2;
  }
  reply.body = raw.substr(end + 4);
  if (lowerASCII(reply.header("Transfer-Encoding")) == "chunked") {
    std::string out, &in = reply.body;
    size_t p = 0;
    while (p < in.size()) {
      size_t eol = in.find("\r\n", p);
      if (eol == std::string::npos) break;
      size_t len = std::stoul(in.substr(p, eol - p), nullptr, 16);
      if (len == 0) break;
      out += in.substr(eol + 2, len);
      p = eol + 2 + len + 2;
    }
    reply.body = out;
  }
  return reply;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

BridgeProcess::BridgeProcess(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env,
                             const std::string& binary) {
  dir_ = dir.path();
  exe_ = joinPath(dir_, baseName(binary));
  if (!fs::exists(exe_) && ::link(binary.c_str(), exe_.c_str()) != 0) {
    auto data = fs::readFile(binary);
    if (data.err || fs::writeFile(exe_, data.value)) throw std::runtime_error("cannot place the binary in " + dir_);
    ::chmod(exe_.c_str(), 0755);
  }
  errPath_ = joinPath(dir_, "stderr.txt");
  outPath_ = joinPath(dir_, "stdout.txt");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe_.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe_.c_str(), argv.data());
    ::_exit(127);
  }
}

BridgeProcess::~BridgeProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool BridgeProcess::running() {
  if (exited_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool BridgeProcess::waitReady(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    if (httpRequest(port, "GET", "/version", {}, "", std::chrono::seconds(2)).status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int BridgeProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void BridgeProcess::kill(int sig) {
  if (!exited_) ::kill(pid_, sig);
}

static std::string slurp(const std::string& p) {
  auto r = fs::readFile(p);
  return r.err ? "" : r.value;
}

std::string BridgeProcess::logText() const { return slurp(joinPath(dir_, "quintava-pos-bridge.log")); }
std::string BridgeProcess::stderrText() const { return slurp(errPath_); }
std::string BridgeProcess::stdoutText() const { return slurp(outPath_); }

}  // namespace qpb::testing
