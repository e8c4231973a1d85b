// The body of POST /config as the page (or any local process) sends it,
// through the route table of a bridge whose data folder exists, on a
// connection's stack. Every reply must be JSON, a refused change must leave
// the settings as they were, and GET /config must still answer JSON after.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "connection_stack.h"
#include "http.h"
#include "logger.h"
#include "run_fixture.h"
#include "server.h"

namespace {

namespace stdfs = std::filesystem;

struct Fixture {
  stdfs::path root;
  std::string dataDir;
  qpb::config cfg;
  std::unique_ptr<qpb::logger> log;
  std::unique_ptr<qpb::bridge> b;
  qpb::Handler handler;

  Fixture() {
    root = qpb::fuzzing::makeRunFolder("qpb-fuzz-config-body");
    dataDir = (root / "cash-register-data").string();
    stdfs::create_directories(dataDir);
    log = std::make_unique<qpb::logger>((root / "bridge.log").string(), nullptr);
    cfg.Dir = dataDir;
    b = std::make_unique<qpb::bridge>(cfg, (root / "quintava-pos-bridge.json").string(), *log, qpb::Instant::now());
    handler = b->routes();
  }
};

qpb::Response call(Fixture& f, const std::string& method, std::string body) {
  qpb::Request r;
  r.method = method;
  r.target = r.path = "/config";
  r.headers = {{"Host", "127.0.0.1:7788"}, {"Origin", "http://localhost:5173"}};
  r.body = std::move(body);
  qpb::Response w;
  f.handler(r, w);
  if (w.status != 200 || w.body.empty() || w.body.back() != '\n') std::abort();
  auto reply = nlohmann::json::parse(std::string_view(w.body).substr(0, w.body.size() - 1), nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("ok")) std::abort();
  return w;
}

int oneInput(const uint8_t* data, size_t size) {
  Fixture& f = qpb::fuzzing::runFixture<Fixture>();
  {
    std::unique_lock lock(f.b->mu);
    f.cfg.Dir = f.dataDir;
    f.cfg.CardTerminal = false;
  }
  qpb::Response w = call(f, "POST", std::string(reinterpret_cast<const char*>(data), size));
  auto reply = nlohmann::json::parse(std::string_view(w.body).substr(0, w.body.size() - 1));
  if (reply["ok"] == false) {
    std::shared_lock lock(f.b->mu);
    if (f.cfg.Dir != f.dataDir || f.cfg.CardTerminal) std::abort();
  }
  call(f, "GET", "");
  return 0;
}

}  // namespace

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
