// The update manifest as the update server (or whoever answers in its place)
// sends it: served by a local HTTP server and fetched, decoded and checked by
// the updater, on a thread with a connection's stack (the update loop's is
// the same size). Every status must be one of the check's own texts, in
// UTF-8, and a failure must quote little of the manifest.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection_stack.h"
#include "http_server.h"
#include "logger.h"
#include "run_fixture.h"
#include "text.h"
#include "update.h"

namespace {

namespace stdfs = std::filesystem;

struct Fixture {
  stdfs::path root;
  std::unique_ptr<qpb::logger> log;
  std::shared_ptr<qpb::HttpServer> server;
  std::mutex mu;
  std::string body;
  std::unique_ptr<qpb::updater> up;

  Fixture() {
    root = qpb::fuzzing::makeRunFolder("qpb-fuzz-manifest");
    log = std::make_unique<qpb::logger>((root / "bridge.log").string(), nullptr);
    auto r = qpb::HttpServer::listen("127.0.0.1", 0);
    if (r.err) std::abort();
    server = r.value;
    std::thread([this] {
      server->serve([this](const qpb::Request&, qpb::Response& w) {
        std::lock_guard lock(mu);
        w.body = body;
      });
    }).detach();
    std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/latest.json";
    up = qpb::newUpdater(url, (root / "bridge").string(), *log, [] { return qpb::Instant(); });
  }
};

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

int oneInput(const uint8_t* data, size_t size) {
  Fixture& f = qpb::fuzzing::runFixture<Fixture>();
  {
    std::lock_guard lock(f.mu);
    f.body.assign(reinterpret_cast<const char*>(data), size);
  }
  std::string status = f.up->check(false);
  if (qpb::decodeUTF8Lossy(status) != status) std::abort();
  if (startsWith(status, "verificare eșuată: ")) {
    if (status.size() > 400) std::abort();
  } else if (!startsWith(status, "disponibil ") && !startsWith(status, "la zi (")) {
    std::abort();
  }
  return 0;
}

}  // namespace

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
