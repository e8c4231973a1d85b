#pragma once
// The program's own HTTP server on a free loopback port, serving a test's
// handler from a thread of its own until it goes out of scope: an update site,
// a manifest, or a foreign server on a port.
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "http.h"
#include "http_server.h"

namespace qpb::testing {

class LocalServer {
 public:
  explicit LocalServer(Handler handler);  // throws when it cannot listen
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  int port() const { return server_->port(); }
  std::string url(const std::string& path) const;

 private:
  std::shared_ptr<HttpServer> server_;
  std::thread thread_;
};

// A handler answering each path with its body, and any other with 404 "not found".
Handler fixedFiles(std::map<std::string, std::string> files);

}  // namespace qpb::testing
