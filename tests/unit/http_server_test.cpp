// The HTTP server in this process, driven by plain socket clients: bodies
// that stop arriving, replies that wait on timers, refusals the server makes
// itself, faults in handlers and many connections.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http_server.h"

using namespace qpb;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Served {
  std::shared_ptr<HttpServer> server;
  std::thread thread;
  std::mutex mu;
  std::vector<std::string> logged;
  Served(Handler h, HttpServer::Calls where = HttpServer::Calls::onEventLoop, std::chrono::milliseconds limit = 10s,
         Handler decorate = nullptr, std::function<void(HttpServer&)> setUp = nullptr) {
    auto r = HttpServer::listen("127.0.0.1", 0);
    if (r.err) throw std::runtime_error(*r.err);
    server = r.value;
    server->setHeaderTimeout(limit);
    if (decorate) server->onRefusal(decorate);
    server->onError([this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    });
    if (setUp) setUp(*server);
    thread = std::thread([s = server, h, where] { s->serve(h, where); });
  }
  ~Served() {
    server->close();
    thread.join();
  }
  int port() const { return server->port(); }
  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return logged;
  }
};

struct Reply {
  int status = 0;  // 0: the connection ended, or no reply in time
  std::string body;
  http::fields headers;
  bool keepAlive = false;
};

// One client connection; every wait is bounded.
struct Client {
  asio::io_context ctx;
  tcp::socket s{ctx};
  beast::flat_buffer buf;
  bool connected = false;
  bool ended = false;  // the server's end was read already

  explicit Client(int port) {
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    connected = !ec;
  }
  void send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(bytes), ec);
  }
  template <class Start>
  boost::system::error_code within(std::chrono::milliseconds limit, Start start) {
    boost::system::error_code result = asio::error::timed_out;
    bool done = false;
    start([&](boost::system::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    ctx.restart();
    ctx.run_for(limit);
    if (!done) {
      s.cancel();
      ctx.restart();
      ctx.run();
      result = asio::error::timed_out;
    }
    return result;
  }
  Reply read(std::chrono::milliseconds limit = 5s) {
    http::response<http::string_body> res;
    Reply r;
    if (auto ec = within(limit, [&](auto h) { http::async_read(s, buf, res, h); })) {
      ended = ec == http::error::end_of_stream || ec == asio::error::eof;
      return r;
    }
    r.status = static_cast<int>(res.result_int());
    r.body = res.body();
    r.headers = res.base();
    r.keepAlive = res.keep_alive();
    return r;
  }
  Reply get(const std::string& target, std::chrono::milliseconds limit = 5s) {
    send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return read(limit);
  }
  // True when the server ends the connection within the limit (nothing more to read).
  bool endsWithin(std::chrono::milliseconds limit) {
    char c;
    if (ended) return true;
    auto ec = within(limit, [&](auto h) { s.async_read_some(asio::buffer(&c, 1), h); });
    return ec && ec != asio::error::timed_out;
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

TEST(HttpServer, ABodyThatStopsArrivingEndsItsConnectionAfterThePauseLimit) {
  Served s([](const Request& r, Response& w) { w.body = "got " + r.body; }, HttpServer::Calls::onEventLoop, 1s);
  // A slow body is fine as long as no pause reaches the limit (the whole takes 1.8 s).
  Client slow(s.port());
  slow.send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\n");
  for (char c : std::string("abcdef")) {
    std::this_thread::sleep_for(300ms);
    slow.send(std::string(1, c));
  }
  Reply r = slow.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "got abcdef");

  // One that stops is cut off the limit after its last byte.
  Client stalled(s.port());
  stalled.send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  std::this_thread::sleep_for(300ms);
  stalled.send("d");
  auto last = Clock::now();
  EXPECT_TRUE(stalled.endsWithin(3s));
  double after = seconds(Clock::now() - last);
  EXPECT_GE(after, 0.9);
  EXPECT_LE(after, 2.5);

  // After "100-continue" the body gets the same limit.
  Client expecting(s.port());
  expecting.send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  Reply cont = expecting.read();
  EXPECT_EQ(cont.status, 100);
  expecting.send("ab");
  EXPECT_TRUE(expecting.endsWithin(3s));
}

TEST(HttpServer, WaitingRepliesHoldTimersNotThreads) {
  // Each request looks five times, 200 ms apart, on the pool; 100 of them at
  // once would take 25 s if each held one of the pool's threads while it waited.
  std::atomic<int> onLoop{0}, looks{0};
  std::atomic<std::thread::id> loopThread;
  struct Look {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    std::atomic<int>* looks;
    std::atomic<std::thread::id>* loop;
    void operator()(const Request&, Response& w) const {
      (*looks)++;
      if (std::this_thread::get_id() == loop->load()) w.status = 500;  // never on the loop
      if (++*count < 5) {
        w.next = *this;
        w.nextAfter = 200ms;
      } else if (w.status != 500) {
        w.body = "looked " + std::to_string(*count);
      }
    }
  };
  Served s([&](const Request& r, Response& w) {
    onLoop += r.onEventLoop;
    loopThread = std::this_thread::get_id();
    w.next = Look{std::make_shared<int>(0), &looks, &loopThread};
  });
  constexpr int kWaiting = 100;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kWaiting; i++) {
    clients.push_back(std::make_unique<Client>(s.port()));
    clients.back()->send("GET /status/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  auto start = Clock::now();
  int right = 0;
  for (auto& c : clients) {
    Reply r = c->read(10s);
    right += r.status == 200 && r.body == "looked 5";
  }
  double took = seconds(Clock::now() - start);
  std::printf("[ figures  ] %d requests of five looks 200 ms apart answered in %.2f s\n", kWaiting, took);
  EXPECT_EQ(right, kWaiting);
  EXPECT_EQ(onLoop, kWaiting);
  EXPECT_EQ(looks, 5 * kWaiting);
  EXPECT_LT(took, 5.0);
}

thread_local int openScopes = 0;

TEST(HttpServer, WaitingContinuationsRunInsideTheBatchScope) {
  // The first call on the pool is no batch; the look 50 ms later is one.
  std::atomic<int> right{0}, wrong{0};
  Served s(
      [&](const Request&, Response& w) {
        w.next = [&](const Request&, Response& w) {
          (openScopes == 0 ? right : wrong)++;
          w.nextAfter = 50ms;
          w.next = [&](const Request&, Response& w) {
            (openScopes == 1 ? right : wrong)++;
            w.body = "looked";
          };
        };
      },
      HttpServer::Calls::onEventLoop, 10s, nullptr, [](HttpServer& server) {
        server.aroundBatches([] {
          openScopes++;
          return std::shared_ptr<void>(nullptr, [](void*) { openScopes--; });
        });
      });
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; i++) {
    clients.push_back(std::make_unique<Client>(s.port()));
    clients.back()->send("GET /status/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (auto& c : clients) EXPECT_EQ(c->read(5s).body, "looked");
  EXPECT_EQ(right, 40);
  EXPECT_EQ(wrong, 0);
}

TEST(HttpServer, LongWorkQueuesApartAndNeverHoldsThePool) {
  // Six update checks hang on the network; prints and looks go on meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> longRunning{0};
  Served s([&](const Request& r, Response& w) {
    if (r.path == "/long") {
      w.nextTakesLong = true;
      w.next = [&](const Request&, Response& w) {
        longRunning++;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        w.body = "checked";
      };
    } else {
      w.next = [](const Request& r, Response& w) { w.body = r.path + " on the pool"; };
    }
  });
  std::vector<std::unique_ptr<Client>> checks;
  for (int i = 0; i < 6; i++) {
    checks.push_back(std::make_unique<Client>(s.port()));
    checks.back()->send("POST /long HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 8; i++) {
    Reply r = Client(s.port()).get("/print/" + std::to_string(i));
    EXPECT_EQ(r.body, "/print/" + std::to_string(i) + " on the pool");
  }
  EXPECT_EQ(longRunning, 1);  // one at a time
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& c : checks) EXPECT_EQ(c->read(10s).body, "checked");
  EXPECT_EQ(longRunning, 6);
}

TEST(HttpServer, RefusalsAreDecoratedAndEndOnlyTheirConnection) {
  Served s([](const Request&, Response& w) { w.body = "fine"; }, HttpServer::Calls::onEventLoop, 10s,
           [](const Request& r, Response& w) { w.set("X-Seen-Origin", r.header("Origin")); });
  Client bystander(s.port());
  ASSERT_EQ(bystander.get("/before").status, 200);
  const std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:3000\r\n";
  std::string manyFields;
  for (int i = 0; i < 20; i++) manyFields += "X-Field-" + std::to_string(i) + ": " + std::string(60000, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string origin;  // as the server had read it
  } cases[] = {
      {"a 100 KB cookie", head + "Cookie: " + std::string(100000, 'c') + "\r\n\r\n", 431, "http://localhost:3000"},
      {"a 100 KB origin", "GET / HTTP/1.1\r\nOrigin: http://" + std::string(100000, 'o') + "\r\n\r\n", 431, ""},
      {"a header block over 1 MiB", head + manyFields + "\r\n", 431, "http://localhost:3000"},
      {"a body over 8 MiB", "POST /x HTTP/1.1\r\nOrigin: http://a.example\r\nContent-Length: 9000000\r\n\r\n", 413,
       "http://a.example"},
      {"a broken request line", "GET\r\n\r\n", 400, ""},
      {"a target that does not parse", "GET http://[bad/ HTTP/1.1\r\nOrigin: http://b.example\r\n\r\n", 400,
       "http://b.example"},
  };
  for (const auto& c : cases) {
    Client cl(s.port());
    cl.send(c.request);
    Reply r = cl.read();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(std::string(r.headers["X-Seen-Origin"]), c.origin) << c.name;
    EXPECT_FALSE(r.keepAlive) << c.name;
    EXPECT_TRUE(cl.endsWithin(2s)) << c.name;
  }
  EXPECT_EQ(bystander.get("/after").status, 200);
  EXPECT_EQ(Client(s.port()).get("/new").status, 200);
}

TEST(HttpServer, AnExceptionEndsOnlyItsConnectionAndIsLoggedOnce) {
  Served s([](const Request& r, Response& w) {
    if (r.path == "/throw") throw std::runtime_error("handler failed");
    if (r.path == "/throw-later") w.next = [](const Request&, Response&) { throw std::bad_alloc(); };
    if (r.path == "/huge-header") w.set("X-Huge", std::string(70000, 'h'));
    w.body = "fine";
  });
  Client bystander(s.port());
  ASSERT_EQ(bystander.get("/").status, 200);
  for (const char* path : {"/throw", "/throw-later", "/huge-header"}) {
    Client c(s.port());
    EXPECT_EQ(c.get(path).status, 0) << path;
    EXPECT_TRUE(c.endsWithin(2s)) << path;
  }
  EXPECT_EQ(bystander.get("/").status, 200);
  auto log = s.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "connection closed: handler failed");
  EXPECT_EQ(log[1], "connection closed: std::bad_alloc");
  EXPECT_EQ(log[2], "connection closed: field value too large");
}

TEST(HttpServer, CloseEndsEveryConnectionAtOnceAlsoThoseWaiting) {
  auto s = std::make_unique<Served>([](const Request& r, Response& w) {
    if (r.path == "/wait") {
      w.nextAfter = 30s;
      w.next = [](const Request&, Response&) {};
    }
  });
  Client idle(s->port()), waiting(s->port());
  ASSERT_EQ(idle.get("/").status, 200);
  waiting.send("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  s.reset();
  EXPECT_TRUE(idle.endsWithin(2s));
  EXPECT_TRUE(waiting.endsWithin(2s));
  EXPECT_LT(seconds(Clock::now() - start), 2.0);
}

TEST(HttpServer, ThreeHundredKeepAliveConnectionsAreAllAnswered) {
  Served s([](const Request& r, Response& w) {
    w.body = r.path;
    if (r.path.find("/pool") == 0) w.next = [](const Request& r, Response& w) { w.body = r.path + " on the pool"; };
  });
  constexpr int kConns = 300;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConns; i++) {
    clients.push_back(std::make_unique<Client>(s.port()));
    ASSERT_TRUE(clients.back()->connected) << "connection " << i;
  }
  int answered = 0, kept = 0;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < kConns; i++) {
      std::string path = (i % 2 ? "/pool/" : "/loop/") + std::to_string(i);
      clients[i]->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    for (int i = 0; i < kConns; i++) {
      Reply r = clients[i]->read(20s);
      std::string path = (i % 2 ? "/pool/" : "/loop/") + std::to_string(i);
      answered += r.status == 200 && r.body == (i % 2 ? path + " on the pool" : path);
      kept += r.keepAlive;
    }
  }
  EXPECT_EQ(answered, 3 * kConns);
  EXPECT_EQ(kept, 3 * kConns);
}
