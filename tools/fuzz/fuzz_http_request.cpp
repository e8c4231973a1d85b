// Whole HTTP requests through the router, the way the server sees them: the
// bytes go through Beast's request parser with the server's limits, then
// into the route table of a bridge record whose data folder is a temporary
// folder with a receipt waiting, one executed and the driver's answers.
// Every reply must be one the server can send as it is: a real status, no
// line breaks or NULs in header fields, a Location that is a URI, and JSON
// bodies that parse.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "connection_stack.h"
#include "http.h"
#include "logger.h"
#include "run_fixture.h"
#include "server.h"
#include "text.h"
#include "update.h"

namespace {

namespace http = boost::beast::http;
namespace stdfs = std::filesystem;

constexpr size_t kHeaderLimit = 1 << 20;  // the server's limits
constexpr size_t kBodyLimit = 8 << 20;
constexpr const char* kPendingFixture = "2345678.txt";

void put(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

struct Fixture {
  stdfs::path root;
  std::string dataDir;
  qpb::config cfg;
  std::unique_ptr<qpb::logger> log;
  std::unique_ptr<qpb::bridge> b;
  std::unique_ptr<qpb::updater> up;
  qpb::Handler handler;
  long runs = 0;

  Fixture() {
    root = qpb::fuzzing::makeRunFolder("qpb-fuzz-http");
    dataDir = (root / "data").string();
    stdfs::path d = dataDir;
    put(d / kPendingFixture, "S,1,______,_,__;A;1;1\r\nT,1,______,_,__;;1\r\n");
    put(d / "executate" / "1234567.txt", "S,1,______,_,__;A;1;1\r\nT,1,______,_,__;;1\r\n");
    put(d / "raspuns" / "1234567.nrb",
        "OK;Z=12|NR=345|BF=67\r\nNumeTipPlata=Card|CodTipPlata=2|Suma=25,50\r\n|ReceiptNo=77|AuthCode=AB12\r\n");
    put(d / "raspuns" / "1234567.txt", "S,1,______,_,__;A;1;1\r\nT,1,______,_,Er;;1\r\n");
    put(d / "raspuns" / "r3456789_a.nrb", "CANCELLED\nNumeTipPlata=Cash;Suma=NaN\n");
    log = std::make_unique<qpb::logger>((root / "bridge.log").string(), nullptr);
    cfg.Dir = dataDir;
    cfg.Origins = {"https://shop.example"};
    // Nothing listens on port 1: /update/check fails at once without leaving the machine.
    cfg.UpdateURL = "http://127.0.0.1:1/latest.json";
    b = std::make_unique<qpb::bridge>(cfg, (root / "quintava-pos-bridge.json").string(), *log, qpb::Instant::now());
    up = qpb::newUpdater(cfg.updateURL(), (root / "bridge").string(), *log, [this] { return b->lastPrintAt(); });
    b->up = up.get();
    handler = b->routes();
  }

  // Each input starts from the same state: the data folder in place (POST
  // /config may have moved it anywhere) and no receipts but the fixtures.
  void reset() {
    {
      std::unique_lock lock(b->mu);
      cfg.Dir = dataDir;
      cfg.DirSource.clear();
      cfg.CardTerminal = false;
    }
    if (++runs % 256 != 0) return;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dataDir, ec))
      if (e.is_regular_file() && e.path().filename() != kPendingFixture) stdfs::remove(e.path(), ec);
  }
};

// A status request may wait up to 15 s for the driver; a fuzz run must not sleep.
std::string withoutWait(const std::string& rawQuery) {
  auto q = boost::urls::parse_query(rawQuery);
  if (!q) return rawQuery;
  std::string kept;
  for (auto p : *q) {
    if (p.key.decode() == "wait") continue;
    if (!kept.empty()) kept += '&';
    kept += std::string(p.key);
    if (p.has_value) kept += "=" + std::string(p.value);
  }
  return kept;
}

bool cleanField(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

void checkReply(const qpb::Response& w) {
  if (w.status < 100 || w.status > 599) std::abort();
  for (const auto& [k, v] : w.headers) {
    if (k.empty() || !cleanField(k) || !cleanField(v)) std::abort();
    if (qpb::lowerASCII(k) == "location" && !boost::urls::parse_uri_reference(v)) std::abort();
  }
  if (qpb::startsWith(w.get("Content-Type"), "application/json")) {
    if (w.body.empty() || w.body.back() != '\n') std::abort();
    if (!nlohmann::json::accept(std::string_view(w.body).substr(0, w.body.size() - 1))) std::abort();
  }
}

}  // namespace

static int oneInput(const uint8_t* data, size_t size) {
  Fixture& f = qpb::fuzzing::runFixture<Fixture>();
  f.reset();

  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  boost::asio::const_buffer in(data, size);
  while (in.size() > 0 && !parser.is_done()) {
    boost::beast::error_code ec;
    size_t used = parser.put(in, ec);
    if (ec || used == 0) return 0;  // the server answers 400, or waits for more
    in += used;
  }
  if (!parser.is_done()) return 0;
  auto& req = parser.get();

  qpb::Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  if (!qpb::splitTarget(r.target, r.path, r.rawQuery)) return 0;  // the server answers 400
  r.rawQuery = withoutWait(r.rawQuery);
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = req.body();

  qpb::Response w;
  f.handler(r, w);
  checkReply(w);
  return 0;
}

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
