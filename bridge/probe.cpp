#include "probe.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <chrono>

#include "identity.h"
#include "json_in.h"
#include "platform/http_client.h"

namespace qpb {

namespace {

namespace asio = boost::asio;

// False when nothing accepts a connection on addr ("127.0.0.1:7788") within
// limit; true when something does, or when addr is not an address and port.
// Most starts find the port free, and a refused connection says so without the
// HTTP client, whose first request on Linux loads libcurl and its libraries.
bool acceptsConnections(const std::string& addr, std::chrono::milliseconds limit) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return true;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(addr.substr(0, colon), ec);
  unsigned port = 0;
  const char* end = addr.data() + addr.size();
  auto [rest, parsed] = std::from_chars(addr.data() + colon + 1, end, port);
  if (ec || parsed != std::errc() || rest != end || port == 0 || port > 65535) return true;

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer timer(io, limit);
  bool connected = false;
  socket.async_connect({ip, static_cast<unsigned short>(port)}, [&](const boost::system::error_code& e) {
    connected = !e;
    timer.cancel();
  });
  timer.async_wait([&](const boost::system::error_code& e) {
    if (!e) socket.close();  // the time limit: the connection attempt ends unanswered
  });
  io.run();
  return connected;
}

}  // namespace

std::string runningVersion(const std::string& addr) {
  const auto limit = std::chrono::milliseconds(700);
  // Not accepted, the first request would fail the same way: no connection.
  if (!acceptsConnections(addr, limit)) return "";
  for (const char* path : {"/version", "/health"}) {
    net::GetRequest req;
    req.url = "http://" + addr + path;
    req.timeout = limit;
    req.maxBytes = 1 << 20;
    auto res = net::httpGet(req);
    if (res.err) return "";  // nothing answers: the second path is not tried
    std::string name, version, dir;
    auto value = decodeFirstValue(res.value.body, 1 << 20);
    bool decoded = !value.err;
    if (decoded) {
      JsonFields f(value.value);
      decoded = !f.checkObject("probe") && !f.text("name", name) && !f.text("version", version) && !f.text("dir", dir);
    }
    bool isBridge = decoded && res.value.status == 200 &&
                    (name == kName || (std::string(path) == "/health" && !version.empty() && !dir.empty()));
    if (isBridge) return version.empty() ? "?" : version;
  }
  return "";
}

}  // namespace qpb
