// The HTTP server's side of an update: it lets go of the port (idle
// keep-alive connections end, a request in flight finishes with its reply),
// says when no request is left, and takes the port back after a rollback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http_server.h"
#include "platform/http_client.h"

using namespace qpb;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Sends one keep-alive request and reads the reply up to the end of its body.
std::string exchange(tcp::socket& s, const std::string& path) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(s, asio::buffer(req));
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  while (got.find("\r\n\r\nok") == std::string::npos) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

bool closedByPeer(tcp::socket& s) {
  char c;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

}  // namespace

TEST(HttpHandOver, StopListeningWaitIdleListenAgain) {
  auto listening = HttpServer::listen("127.0.0.1", 0);
  ASSERT_FALSE(listening.err) << *listening.err;
  auto server = listening.value;
  const int port = server->port();
  std::mutex mu;
  std::condition_variable cv;
  bool slowStarted = false, release = false;
  std::thread serving([&] {
    server->serve([&](const Request& q, Response& w) {
      if (q.path == "/slow") {
        std::unique_lock lock(mu);
        slowStarted = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      w.body = "ok";
    });
  });
  asio::io_context io;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  tcp::socket idle(io), busy(io);
  idle.connect(at);
  EXPECT_NE(exchange(idle, "/version").find("200 OK"), std::string::npos);
  busy.connect(at);
  std::string slowReply;
  std::thread slow([&] { slowReply = exchange(busy, "/slow"); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return slowStarted; }));
  }

  server->stopListening();
  EXPECT_TRUE(closedByPeer(idle)) << "an idle keep-alive connection would keep the port on Windows";
  tcp::socket late(io);
  boost::system::error_code ec;
  late.connect(at, ec);
  EXPECT_TRUE(ec) << "still accepting";
  EXPECT_FALSE(server->waitIdle(200ms));  // /slow is still being handled
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  EXPECT_TRUE(server->waitIdle(10s));
  slow.join();
  EXPECT_NE(slowReply.find("200 OK"), std::string::npos) << slowReply;  // finished, not cut off
  EXPECT_NE(slowReply.find("Connection: close"), std::string::npos) << slowReply;
  EXPECT_TRUE(closedByPeer(busy));
  // The port is free for the next build.
  auto next = HttpServer::listen("127.0.0.1", port);
  ASSERT_FALSE(next.err) << *next.err;
  next.value->close();
  next.value.reset();

  Err again;
  for (int i = 0; i < 50 && (again = server->listenAgain()); i++) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(again) << *again;
  net::GetRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/version";
  req.timeout = 5s;
  auto res = net::httpGet(req);
  ASSERT_FALSE(res.err) << *res.err;
  EXPECT_EQ(res.value.body, "ok");
  EXPECT_FALSE(server->listenAgain());  // already listening: nothing to do
  server->close();
  serving.join();
}
