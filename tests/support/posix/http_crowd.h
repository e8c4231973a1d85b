#pragma once
// Many keep-alive HTTP/1.1 connections to the program on 127.0.0.1, driven
// from one thread with poll(): for load tests and benchmarks that need
// hundreds of requests in flight at once without a thread for each.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bridge_process.h"

namespace qpb::testing {

// The text of one keep-alive request (Host, and Content-Length with a body, are added).
std::string keepAliveRequest(int port, const std::string& method, const std::string& target,
                             const std::string& body = "", const Headers& headers = {});

// A memory figure of a process in bytes from /proc/<pid>/status ("VmRSS",
// "RssAnon", "RssFile", ...), or -1.
long long statusBytes(int pid, const std::string& key);
// The resident memory of a process (VmRSS).
inline long long residentBytes(int pid) { return statusBytes(pid, "VmRSS"); }

// Raises the soft limit of open files to the hard limit; answers the new soft limit.
long long raiseOpenFileLimit();
// Sets the soft limit of open files (within the hard one); answers the new soft limit.
long long setOpenFileLimit(long long n);

class HttpCrowd {
 public:
  explicit HttpCrowd(int port) : port_(port) {}
  ~HttpCrowd() { closeAll(); }
  HttpCrowd(const HttpCrowd&) = delete;
  HttpCrowd& operator=(const HttpCrowd&) = delete;

  // Opens n more connections at once; answers how many were accepted within the timeout.
  size_t open(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  size_t size() const { return conns_.size(); }

  // Sends request(i) on every connection i, without waiting for the replies.
  void send(const std::function<std::string(size_t i)>& request);
  // Waits until every connection that was sent a request has its whole reply,
  // or the timeout passes. Replies are in connection order; status 0 means none.
  std::vector<HttpReply> collect(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<HttpReply> roundTrip(const std::function<std::string(size_t i)>& request,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    send(request);
    return collect(timeout);
  }
  // Connections the server has closed so far.
  size_t closedByServer() const;
  void closeAll();

 private:
  struct Conn {
    int fd = -1;
    std::string out;  // bytes still to send
    std::string in;   // bytes received for the current reply
    bool waiting = false;
    bool closed = false;
    HttpReply reply;
  };
  bool pump(Conn& c, short revents);

  int port_;
  std::vector<Conn> conns_;
};

}  // namespace qpb::testing
