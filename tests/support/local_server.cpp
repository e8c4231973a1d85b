#include "local_server.h"

#include <stdexcept>

namespace qpb::testing {

LocalServer::LocalServer(Handler handler) {
  auto r = HttpServer::listen("127.0.0.1", 0);
  if (r.err) throw std::runtime_error(*r.err);
  server_ = r.value;
  thread_ = std::thread([s = server_, h = std::move(handler)] { s->serve(h); });
}

LocalServer::~LocalServer() {
  server_->close();
  thread_.join();
}

std::string LocalServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

Handler fixedFiles(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const Request& q, Response& w) {
    auto it = files.find(q.path);
    if (it == files.end()) return plainError(w, 404, "not found");
    w.body = it->second;
  };
}

}  // namespace qpb::testing
