#include "http_crowd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text.h"

namespace qpb::testing {

using Clock = std::chrono::steady_clock;

std::string keepAliveRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                             const Headers& headers) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

long long statusBytes(int pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1) * 1024;
  }
  return -1;
}

long long raiseOpenFileLimit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return static_cast<long long>(lim.rlim_cur);
}

long long setOpenFileLimit(long long n) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(n), lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return static_cast<long long>(lim.rlim_cur);
}

size_t HttpCrowd::open(size_t n, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<size_t> connecting;
  for (size_t k = 0; k < n; k++) {
    Conn c;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) break;
    int rc = ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(c.fd);
      continue;
    }
    conns_.push_back(std::move(c));
    connecting.push_back(conns_.size() - 1);
  }
  // Established when writable without a pending socket error.
  size_t ok = 0;
  auto deadline = Clock::now() + timeout;
  while (!connecting.empty() && Clock::now() < deadline) {
    std::vector<pollfd> pfds;
    for (size_t i : connecting) pfds.push_back({conns_[i].fd, POLLOUT, 0});
    ::poll(pfds.data(), pfds.size(), 100);
    std::vector<size_t> still;
    for (size_t k = 0; k < connecting.size(); k++) {
      Conn& c = conns_[connecting[k]];
      if (pfds[k].revents == 0) {
        still.push_back(connecting[k]);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0 && (pfds[k].revents & (POLLERR | POLLHUP)) == 0) ok++;
      else c.closed = true;
    }
    connecting = std::move(still);
  }
  for (size_t i : connecting) conns_[i].closed = true;
  return ok;
}

void HttpCrowd::send(const std::function<std::string(size_t i)>& request) {
  for (size_t i = 0; i < conns_.size(); i++) {
    Conn& c = conns_[i];
    c.reply = HttpReply{};
    c.in.clear();
    if (c.closed) continue;
    c.out += request(i);
    c.waiting = true;
    pump(c, POLLOUT);
  }
}

// One reply is whole when its header block and Content-Length bytes of body have arrived.
static bool parseReply(const std::string& raw, HttpReply& reply) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return false;
  HttpReply r;
  r.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  size_t length = 0;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon), value = trimSpace(line.substr(colon + 1));
      if (lowerASCII(name) == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
      r.headers.emplace_back(name, value);
    }
    pos = eol + 2;
  }
  if (raw.size() < end + 4 + length) return false;
  r.body = raw.substr(end + 4, length);
  reply = std::move(r);
  return true;
}

// Moves bytes both ways; answers false once the connection is gone.
bool HttpCrowd::pump(Conn& c, short revents) {
  if ((revents & POLLOUT) && !c.out.empty()) {
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) c.out.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return !(c.closed = true);
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.closed = true;
      break;
    }
    // A reply that arrived whole counts even when the server closed right after it.
    if (c.waiting && parseReply(c.in, c.reply)) c.waiting = false;
  }
  return !c.closed;
}

std::vector<HttpReply> HttpCrowd::collect(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::vector<pollfd> pfds;
    std::vector<size_t> idx;
    for (size_t i = 0; i < conns_.size(); i++) {
      Conn& c = conns_[i];
      if (c.closed || !c.waiting) continue;
      pfds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      idx.push_back(i);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (pfds.empty() || left <= 0) break;
    if (::poll(pfds.data(), pfds.size(), static_cast<int>(std::min<long long>(left, 200))) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < pfds.size(); k++)
      if (pfds[k].revents) pump(conns_[idx[k]], pfds[k].revents);
  }
  std::vector<HttpReply> out;
  out.reserve(conns_.size());
  for (auto& c : conns_) {
    out.push_back(c.waiting ? HttpReply{} : c.reply);
    c.waiting = false;
  }
  return out;
}

size_t HttpCrowd::closedByServer() const {
  size_t n = 0;
  for (const auto& c : conns_) {
    if (c.fd < 0) continue;
    if (c.closed) {
      n++;
      continue;
    }
    pollfd p{c.fd, POLLIN, 0};
    char b;
    if (::poll(&p, 1, 0) > 0 && ::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) n++;
  }
  return n;
}

void HttpCrowd::closeAll() {
  for (auto& c : conns_)
    if (c.fd >= 0) ::close(c.fd);
  conns_.clear();
}

}  // namespace qpb::testing
