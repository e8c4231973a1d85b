#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>

namespace qpb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using error_code = boost::system::error_code;
using std::chrono::milliseconds;

namespace {

constexpr size_t kHeaderLimit = 1 << 20;  // bytes of one request's header block
constexpr size_t kFieldLimit = 65533;     // Beast keeps no longer name or value (it throws instead)
constexpr size_t kBodyLimit = 8 << 20;    // the endpoints read far less; this bounds memory
constexpr size_t kMaxConnections = 2000;
constexpr size_t kFirstRead = 512;        // an idle connection's buffer while it waits
constexpr int kPoolThreads = 4;           // a flush to disk may hold one for a while
constexpr milliseconds kAcceptPause{50};
// Continuations due within this much of each other run in one batch: a
// waiting status request looks every 250 ms, and hundreds of them then cost
// one wake of the pool per beat instead of one each.
constexpr milliseconds kGather{250};
// Continuations per pool task, until every thread of the pool has one: a
// hundred looks on a local disk take about a millisecond, and a slow network
// drive gets more threads.
constexpr size_t kBatchShare = 100;
constexpr std::chrono::seconds kRefusalWriteLimit{5};
constexpr std::chrono::seconds kLingerLimit{2};

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// Beast's request parser, except that a header field too long for Beast to
// keep is refused like an oversized header block instead of throwing.
class RequestParser : public http::request_parser<http::string_body> {
  void on_field_impl(http::field f, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (name.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(f, name, value);
  }
};

// The request as the handlers see it; false when its target does not parse.
bool toRequest(const http::request<http::string_body>& m, Request& r) {
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  for (const auto& f : m) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return splitTarget(r.target, r.path, r.rawQuery);
}

using SteadyClock = std::chrono::steady_clock;

// A reply whose handler asked to be called again later.
struct Waiter {
  const Request* request;
  Response* response;
  Handler next;
  SteadyClock::time_point due;
  asio::steady_timer* resume;  // cancelled on the event loop once `next` has run
  std::exception_ptr failure;
};

struct Connection {
  explicit Connection(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  std::list<Connection*>::iterator entry, idleEntry;
  bool listed = false, idle = false;
  bool handling = false;  // from a request's handler to the end of its reply
};

class EventLoopServer : public HttpServer {
 public:
  Err bind(const std::string& host, int port) {
    addr_ = host + ":" + std::to_string(port);
    if (port < 0 || port > 65535) return "listen tcp " + addr_ + ": address " + std::to_string(port) + ": invalid port";
    error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return "listen tcp " + addr_ + ": " + ec.message();
    endpoint_ = tcp::endpoint(ip, static_cast<unsigned short>(port));
    if (Err e = openAcceptor()) return e;
    port_ = acceptor_.local_endpoint(ec).port();
    // Listening again binds the port that was bound, also when the first asked for any.
    endpoint_.port(static_cast<unsigned short>(port_));
    return std::nullopt;
  }

  Err serve(Handler handler, Calls where) override {
    handler_ = std::move(handler);
    where_ = where;
    auto guard = asio::make_work_guard(ioc_);
    asio::co_spawn(ioc_, acceptLoop(acceptGeneration_), asio::detached);
    running_ = true;
    for (;;) {
      try {
        ioc_.run();
        break;
      } catch (const std::exception& e) {
        // Sessions catch their own; this is the last net under the loop.
        report(std::string("http server: ") + e.what());
      }
    }
    running_ = false;
    return std::nullopt;
  }

  void close() override {
    closed_ = true;
    asio::post(ioc_, [this] {
      error_code ec;
      acceptor_.close(ec);
      while (!conns_.empty()) drop(*conns_.front());
      ioc_.stop();
    });
  }

  int port() const override { return port_; }
  void setHeaderTimeout(milliseconds t) override { headerTimeout_ = t; }
  void onRefusal(Handler decorate) override { decorate_ = std::move(decorate); }
  void onError(std::function<void(const std::string&)> log) override { log_ = std::move(log); }
  void aroundBatches(std::function<std::shared_ptr<void>()> open) override { openBatch_ = std::move(open); }

  void stopListening() override {
    onLoop([this] {
      acceptGeneration_++;
      draining_ = true;
      error_code ec;
      acceptor_.close(ec);
      // On Windows an accepted connection holds the port too: only those
      // answering a request stay, until their reply is out.
      for (auto it = conns_.begin(); it != conns_.end();) {
        Connection& c = **it++;
        if (!c.handling) drop(c);
      }
      return Err();
    });
  }

  Err listenAgain() override {
    return onLoop([this]() -> Err {
      if (acceptor_.is_open()) return std::nullopt;
      if (Err e = openAcceptor()) return e;
      draining_ = false;
      asio::co_spawn(ioc_, acceptLoop(++acceptGeneration_), asio::detached);
      return std::nullopt;
    });
  }

  bool waitIdle(milliseconds limit) override {
    std::unique_lock lock(busyMu_);
    return busyCv_.wait_for(lock, limit, [this] { return busy_ == 0; });
  }

 private:
  Err openAcceptor() {
    error_code ec;
    acceptor_.open(endpoint_.protocol(), ec);
    if (ec) return "listen tcp " + addr_ + ": socket: " + ec.message();
#ifdef _WIN32
    // Without exclusive use another program could bind the same port beside us.
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor_.set_option(exclusive(true), ec);
#else
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    std::string step = "bind";
    acceptor_.bind(endpoint_, ec);
    if (!ec) {
      step = "listen";
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
      return "listen tcp " + addr_ + ": " + step + ": " + ec.message();
    }
    return std::nullopt;
  }

  // Runs `fn` on the event loop and answers its result; at once when the loop is not running.
  Err onLoop(std::function<Err()> fn) {
    if (!running_ || ioc_.get_executor().running_in_this_thread()) return fn();
    std::packaged_task<Err()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(ioc_, [&task] { task(); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "http server: not answering";
    return result.get();
  }

  void report(const std::string& line) {
    if (log_) log_(line);
  }

  awaitable<void> acceptLoop(int generation) {
    while (!closed_ && generation == acceptGeneration_) {
      auto [ec, socket] = co_await acceptor_.async_accept(useTuple);
      if (closed_ || generation != acceptGeneration_) co_return;
      if (ec) {
        // Out of descriptors, or a peer that gave up before we took it: pause and go on.
        asio::steady_timer pause(ioc_, kAcceptPause);
        co_await pause.async_wait(useTuple);
        continue;
      }
      admit(std::move(socket));
    }
  }

  void admit(tcp::socket socket) {
    if (conns_.size() >= kMaxConnections) {
      if (idle_.empty()) {
        // Every connection kept is in the middle of a request: this one cannot be served.
        error_code ec;
        socket.close(ec);
        return;
      }
      drop(*idle_.front());
    }
    asio::co_spawn(ioc_, session(std::move(socket)), asio::detached);
  }

  void setIdle(Connection& c, bool idle) {
    if (!c.listed || c.idle == idle) return;
    c.idle = idle;
    if (idle) c.idleEntry = idle_.insert(idle_.end(), &c);
    else idle_.erase(c.idleEntry);
  }

  // Takes a connection off the books and closes it; its session ends on its own.
  void drop(Connection& c) {
    if (!c.listed) return;
    setIdle(c, false);
    conns_.erase(c.entry);
    c.listed = false;
    error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    c.stream.close();
  }

  awaitable<void> session(tcp::socket socket) {
    Connection c(std::move(socket));
    c.entry = conns_.insert(conns_.end(), &c);
    c.listed = true;
    try {
      co_await converse(c);
    } catch (const std::exception& e) {
      report(std::string("connection closed: ") + e.what());
    } catch (...) {
      report("connection closed: unknown failure");
    }
    drop(c);
  }

  awaitable<void> converse(Connection& c) {
    beast::flat_buffer buffer;
    // The first request's header block is timed from the connection's start.
    c.stream.expires_after(headerTimeout_);
    for (bool first = true; !closed_ && !draining_; first = false) {
      if (!first && buffer.size() == 0) {
        // Idle keep-alive: the next request's first byte may take as long as it likes.
        if (buffer.capacity() > 2 * kFirstRead) buffer.shrink_to_fit();
        c.stream.expires_never();
        setIdle(c, true);
        auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(kFirstRead), useTuple);
        setIdle(c, false);
        if (ec || !c.listed) co_return;
        buffer.commit(n);
      }
      if (!first) c.stream.expires_after(headerTimeout_);
      if (!co_await exchange(c, buffer)) co_return;
    }
  }

  // Reads one request, answers it; true when the connection stays open.
  awaitable<bool> exchange(Connection& c, beast::flat_buffer& buffer) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    auto [ec, n] = co_await http::async_read_header(c.stream, buffer, parser, useTuple);
    if (ec) {
      if (ec == http::error::header_limit) co_await refuse(c, parser.get(), 431, "431 Request Header Fields Too Large");
      else if (ec == http::error::body_limit) co_await refuse(c, parser.get(), 413, "413 Request Entity Too Large");
      else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
               ec != asio::error::connection_reset && ec != asio::error::operation_aborted)
        co_await refuse(c, parser.get(), 400, "400 Bad Request");
      co_return false;
    }
    c.stream.expires_never();
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
      auto [wec, wn] = co_await http::async_write(c.stream, cont, useTuple);
      if (wec) co_return false;
    }
    while (!parser.is_done()) {
      // A body that stops arriving ends its connection as a header block does.
      c.stream.expires_after(headerTimeout_);
      auto [bec, bn] = co_await http::async_read_some(c.stream, buffer, parser, useTuple);
      if (bec) {
        if (bec == http::error::body_limit) co_await refuse(c, parser.get(), 413, "413 Request Entity Too Large");
        co_return false;
      }
    }
    c.stream.expires_never();

    auto req = parser.release();
    Request r;
    if (!toRequest(req, r)) {
      co_await refuse(c, req, 400, "400 Bad Request");
      co_return false;
    }
    r.body = std::move(req.body());
    Busy busy(*this, c);
    Response w;
    if (where_ == Calls::onEventLoop) {
      r.onEventLoop = true;
      handler_(r, w);
    } else {
      co_await on(pool_, [&] { handler_(r, w); });
    }
    while (w.next) {
      Handler next = std::exchange(w.next, nullptr);
      milliseconds after = std::exchange(w.nextAfter, milliseconds(0));
      if (after.count() > 0) co_await later(r, w, std::move(next), after);
      else if (std::exchange(w.nextTakesLong, false)) co_await on(long_, [&] { next(r, w); });
      else co_await on(pool_, [&] { next(r, w); });
    }

    http::response<http::string_body> res{static_cast<http::status>(w.status), req.version()};
    for (const auto& [k, v] : w.headers) res.insert(k, v);
    bool noBody = w.status == 204 || w.status == 304 || (w.status >= 100 && w.status < 200);
    if (!noBody) {
      res.content_length(w.body.size());
      if (req.method() != http::verb::head) res.body() = std::move(w.body);
    }
    bool keepAlive = req.keep_alive() && !closed_ && !draining_;
    res.keep_alive(keepAlive);
    auto [wec, wn] = co_await http::async_write(c.stream, res, useTuple);
    co_return !wec && keepAlive;
  }

  // A reply the server makes by itself; the connection ends after it.
  awaitable<void> refuse(Connection& c, const http::request<http::string_body>& partial, int status,
                         const char* text) {
    Response w;
    w.status = status;
    if (decorate_) {
      Request r;
      toRequest(partial, r);
      r.onEventLoop = true;
      decorate_(r, w);
    }
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    for (const auto& [k, v] : w.headers) res.insert(k, v);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::connection, "close");
    res.body() = text;
    res.prepare_payload();
    c.stream.expires_after(kRefusalWriteLimit);
    auto [ec, n] = co_await http::async_write(c.stream, res, useTuple);
    if (ec) co_return;
    // What the client is still sending is read and dropped for a moment:
    // closing with unread bytes would reset the connection, and the client
    // could lose the refusal before reading it.
    error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.expires_after(kLingerLimit);
    std::array<char, 4096> sink;
    for (size_t dropped = 0; dropped < kBodyLimit;) {
      auto [rec, rn] = co_await c.stream.async_read_some(asio::buffer(sink), useTuple);
      if (rec) break;
      dropped += rn;
    }
  }

  // Runs `fn` on the pool or the thread for long work; the session resumes
  // on the event loop when it is done.
  template <class Fn>
  awaitable<void> on(asio::thread_pool& threads, Fn fn) {
    co_await asio::co_spawn(
        threads, [&fn]() -> awaitable<void> {
          fn();
          co_return;
        },
        asio::use_awaitable);
  }

  // Runs `next` on the pool after `after`, together with every other
  // continuation that falls due by then, and again as long as it asks to be
  // called later; the session waits on a timer of its own, which is cancelled
  // once the reply is final (or `next` wants to run at once, or failed).
  awaitable<void> later(const Request& r, Response& w, Handler next, milliseconds after) {
    asio::steady_timer resume(ioc_, SteadyClock::time_point::max());
    Waiter waiter{&r, &w, std::move(next), {}, &resume, nullptr};
    enqueue(waiter, after);
    co_await resume.async_wait(useTuple);
    if (waiter.failure) std::rethrow_exception(waiter.failure);
  }

  void enqueue(Waiter& waiter, milliseconds after) {
    waiter.due = SteadyClock::now() + after;
    waiters_.push_back(&waiter);
    if (!beating_) {
      beating_ = true;
      asio::co_spawn(ioc_, beat(), asio::detached);
    } else if (waiter.due < beat_.expiry()) {
      beat_.cancel();  // the beat sleeps past this one's time: it looks again
    }
  }

  // Wakes when the earliest continuation is due and hands every one due
  // within kGather of it to the pool, in a few tasks; ends when none waits.
  awaitable<void> beat() {
    while (!waiters_.empty() && !closed_) {
      auto first = std::min_element(waiters_.begin(), waiters_.end(),
                                    [](const Waiter* a, const Waiter* b) { return a->due < b->due; });
      beat_.expires_at((*first)->due);
      co_await beat_.async_wait(useTuple);
      auto now = SteadyClock::now();
      auto gathered = std::partition(waiters_.begin(), waiters_.end(),
                                     [&](const Waiter* w) { return w->due >= now + kGather; });
      std::vector<Waiter*> due(gathered, waiters_.end());
      waiters_.erase(gathered, waiters_.end());
      size_t tasks = std::clamp<size_t>((due.size() + kBatchShare - 1) / kBatchShare, 1, kPoolThreads);
      for (size_t t = 0; t < tasks && !due.empty(); t++) {
        auto begin = due.begin() + due.size() * t / tasks, end = due.begin() + due.size() * (t + 1) / tasks;
        asio::post(pool_, [this, batch = std::vector<Waiter*>(begin, end)] {
          std::shared_ptr<void> scope;
          try {
            if (openBatch_) scope = openBatch_();
          } catch (...) {
            // Without its scope each continuation looks on its own, as outside a batch.
          }
          for (Waiter* w : batch) {
            try {
              w->next(*w->request, *w->response);
            } catch (...) {
              w->failure = std::current_exception();
            }
          }
          scope.reset();
          asio::post(ioc_, [this, batch] {
            for (Waiter* w : batch) {
              Response& res = *w->response;
              if (!w->failure && res.next && res.nextAfter.count() > 0) {
                w->next = std::exchange(res.next, nullptr);
                enqueue(*w, std::exchange(res.nextAfter, milliseconds(0)));
              } else {
                w->resume->cancel();
              }
            }
          });
        });
      }
    }
    beating_ = false;
  }

  // Counts a request from its handler's start to its reply's end.
  struct Busy {
    EventLoopServer& s;
    Connection& c;
    Busy(EventLoopServer& s, Connection& c) : s(s), c(c) {
      c.handling = true;
      std::lock_guard lock(s.busyMu_);
      s.busy_++;
    }
    ~Busy() {
      c.handling = false;
      std::lock_guard lock(s.busyMu_);
      if (--s.busy_ == 0) s.busyCv_.notify_all();
    }
  };

  std::string addr_;
  tcp::endpoint endpoint_;
  int port_ = 0;
  Handler handler_, decorate_;
  Calls where_ = Calls::onPool;
  std::function<void(const std::string&)> log_;
  std::function<std::shared_ptr<void>()> openBatch_;
  std::atomic<bool> closed_{false}, running_{false};
  bool draining_ = false;  // listening stopped: replies close their connections
  milliseconds headerTimeout_{10000};
  int acceptGeneration_ = 0;
  std::mutex busyMu_;
  std::condition_variable busyCv_;
  int busy_ = 0;
  // Touched on the event loop only.
  std::list<Connection*> conns_, idle_;  // idle_: oldest first
  std::vector<Waiter*> waiters_;
  bool beating_ = false;
  // Sessions still waiting when the server goes are destroyed with the loop,
  // after the pool has finished what it runs for them.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer beat_{ioc_};
  asio::thread_pool pool_{kPoolThreads};
  asio::thread_pool long_{1};
};

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::listen(const std::string& host, int port) {
  auto s = std::make_shared<EventLoopServer>();
  if (Err e = s->bind(host, port)) return Result<std::shared_ptr<HttpServer>>::fail(*e);
  return Result<std::shared_ptr<HttpServer>>::ok(s);
}

}  // namespace qpb
