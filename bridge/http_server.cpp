#include "http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "platform/sys.h"

namespace qpb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = 1 << 20;   // bytes of one request's header block
constexpr size_t kBodyLimit = 8 << 20;     // the endpoints read far less; this bounds memory
constexpr size_t kConnectionStack = 256 * 1024;

class BeastServer : public HttpServer, public std::enable_shared_from_this<BeastServer> {
 public:
  BeastServer() : acceptor_(acceptorCtx_) {}

  Err bind(const std::string& host, int port) {
    host_ = host;
    addr_ = host + ":" + std::to_string(port);
    if (port < 0 || port > 65535) return "listen tcp " + addr_ + ": address " + std::to_string(port) + ": invalid port";
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return "listen tcp " + addr_ + ": " + ec.message();
    tcp::endpoint ep(ip, static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (ec) return "listen tcp " + addr_ + ": socket: " + ec.message();
#ifdef _WIN32
    // Without exclusive use another program could bind the same port beside us.
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor_.set_option(exclusive(true), ec);
#else
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    acceptor_.bind(ep, ec);
    if (ec) return "listen tcp " + addr_ + ": bind: " + ec.message();
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return "listen tcp " + addr_ + ": listen: " + ec.message();
    port_ = acceptor_.local_endpoint(ec).port();
    return std::nullopt;
  }

  void stopListening() override {
    onAcceptorThread([this] {
      listening_ = false;
      boost::system::error_code ec;
      acceptor_.close(ec);
      return Err();
    });
    // On Windows the port stays taken while any connection accepted on it
    // lives: idle keep-alive connections are ended now, busy ones after their reply.
    std::lock_guard lock(connMu_);
    for (auto& [id, c] : conns_) {
      if (c.busy) continue;
      boost::system::error_code ec;
      c.sock->shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Err listenAgain() override {
    return onAcceptorThread([this]() -> Err {
      if (listening_) return std::nullopt;
      boost::system::error_code ec;
      acceptor_.close(ec);
      acceptor_ = tcp::acceptor(acceptorCtx_);
      if (Err e = bind(host_, port_)) return e;
      listening_ = true;
      doAccept();
      return std::nullopt;
    });
  }

  bool waitIdle(std::chrono::milliseconds limit) override {
    std::unique_lock lock(connMu_);
    return idleCv_.wait_for(lock, limit, [this] { return busy_ == 0; });
  }

  Err serve(Handler handler) override {
    handler_ = std::move(handler);
    auto guard = asio::make_work_guard(acceptorCtx_);
    doAccept();
    for (;;) {
      try {
        acceptorCtx_.run();
        break;
      } catch (const std::exception& e) {
        // Whatever escaped an accept must not end the service: log it and accept again.
        reportError(std::string("accept: ") + e.what());
        acceptorCtx_.restart();
        retryAccept();
      }
    }
    if (closed_) return std::nullopt;
    return serveError_.empty() ? Err("accept: server stopped") : Err(serveError_);
  }

  void close() override {
    closed_ = true;
    asio::post(acceptorCtx_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      acceptorCtx_.stop();
    });
    std::lock_guard lock(connMu_);
    for (auto& [id, c] : conns_) {
      boost::system::error_code ec;
      c.sock->shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  int port() const override { return port_; }
  void setHeaderTimeout(std::chrono::milliseconds t) override { headerTimeout_ = t; }
  void onRefusal(Handler decorate) override { refusal_ = std::move(decorate); }
  void onError(std::function<void(const std::string&)> log) override { errorLog_ = std::move(log); }

 private:
  // The acceptor belongs to the serving thread: changes to it run there.
  Err onAcceptorThread(std::function<Err()> f) {
    auto task = std::make_shared<std::packaged_task<Err()>>(std::move(f));
    auto result = task->get_future();
    asio::post(acceptorCtx_, [task] { (*task)(); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Err("server not serving");
    return result.get();
  }

  void reportError(const std::string& text) {
    if (errorLog_) errorLog_(text);
  }

  void retryAccept() {
    auto timer = std::make_shared<asio::steady_timer>(acceptorCtx_, std::chrono::milliseconds(50));
    timer->async_wait([this, timer](auto) { doAccept(); });
  }

  void doAccept() {
    std::shared_ptr<asio::io_context> ctx;
    try {
      ctx = std::make_shared<asio::io_context>(1);
      acceptor_.async_accept(*ctx, [this, ctx](boost::system::error_code ec, tcp::socket sock) { accepted(ctx, ec, sock); });
    } catch (const std::exception&) {
      // A connection context needs descriptors of its own. Without them the
      // waiting connection is taken and closed, and accepting goes on shortly.
      acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
        if (closed_ || !listening_) return;
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return accepted(nullptr, ec, sock);
        boost::system::error_code ignored;
        sock.close(ignored);
        retryAccept();
      });
    }
  }

  void accepted(std::shared_ptr<asio::io_context> ctx, boost::system::error_code ec, tcp::socket& sock) {
    if (closed_ || !listening_) return;
    if (ec) {
      // Running out of descriptors or a reset peer must not stop the service.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        serveError_ = "accept tcp " + addr_ + ": " + ec.message();
        acceptorCtx_.stop();
        return;
      }
      retryAccept();
      return;
    }
    auto self = shared_from_this();
    auto shared = std::make_shared<tcp::socket>(std::move(sock));
    if (!sys::startThread([self, ctx, shared] { self->session(*ctx, shared); }, kConnectionStack)) {
      boost::system::error_code ignored;
      shared->close(ignored);
    }
    doAccept();
  }

  // Runs one asynchronous operation to its end on this connection's context.
  template <class Start>
  static boost::system::error_code run(asio::io_context& ctx, Start start) {
    boost::system::error_code result;
    start(result);
    ctx.restart();
    ctx.run();
    return result;
  }

  // The connection boundary: nothing thrown while serving one connection
  // (by the library, the handler or the system) gets past it; the connection
  // is closed and the failure logged.
  void session(asio::io_context& ctx, std::shared_ptr<tcp::socket> sock) {
    long id;
    {
      std::lock_guard lock(connMu_);
      id = nextId_++;
      conns_[id].sock = sock.get();
      if (closed_ || !listening_) {
        boost::system::error_code ec;
        sock->shutdown(tcp::socket::shutdown_both, ec);
      }
    }
    try {
      beast::tcp_stream stream(std::move(*sock));
      // The registry keeps shutting down the stream's socket, not the moved-from one.
      {
        std::lock_guard lock(connMu_);
        conns_[id].sock = &stream.socket();
      }
      try {
        serveConnection(ctx, stream, id);
      } catch (const std::exception& e) {
        reportError(std::string("connection closed: ") + e.what());
      } catch (...) {
        reportError("connection closed: unknown failure");
      }
      std::lock_guard lock(connMu_);
      conns_.erase(id);
      boost::system::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream.socket().close(ec);
    } catch (const std::exception& e) {
      std::lock_guard lock(connMu_);
      conns_.erase(id);
      reportError(std::string("connection closed: ") + e.what());
    }
  }

  // A connection counts as busy from a complete request header to the end of its reply.
  void setBusy(long id, bool busy) {
    std::lock_guard lock(connMu_);
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second.busy == busy) return;
    it->second.busy = busy;
    busy_ += busy ? 1 : -1;
    if (busy_ == 0) idleCv_.notify_all();
  }

  void serveConnection(asio::io_context& ctx, beast::tcp_stream& stream, long id) {
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      if (!first && buffer.size() == 0) {
        // Idle keep-alive: wait for the next request's first byte without a limit.
        stream.expires_never();
        auto ec = run(ctx, [&](boost::system::error_code& out) {
          stream.async_read_some(buffer.prepare(4096), [&](boost::system::error_code e, size_t n) {
            buffer.commit(n);
            out = e;
          });
        });
        if (ec) return;
      }
      if (first) first = false;
      stream.expires_after(headerTimeout_);
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      boost::system::error_code ec;
      try {
        ec = run(ctx, [&](boost::system::error_code& out) {
          http::async_read_header(stream, buffer, parser, [&](boost::system::error_code e, size_t) { out = e; });
        });
      } catch (const std::length_error&) {
        // The library throws for a single field over 64 KiB (a 100 KB Cookie) instead of failing the read.
        ec = http::error::header_limit;
      }
      if (ec) {
        Request head = requestHead(parser.get());
        if (ec == http::error::header_limit)
          writeSimple(ctx, stream, 431, "431 Request Header Fields Too Large", head);
        else if (ec == http::error::body_limit)
          writeSimple(ctx, stream, 413, "413 Request Entity Too Large", head);
        else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::connection_reset && ec != asio::error::operation_aborted)
          writeSimple(ctx, stream, 400, "400 Bad Request", head);
        return;
      }
      stream.expires_never();
      // Busy from a complete header to the end of the reply.
      setBusy(id, true);
      struct Done {
        BeastServer* s;
        long id;
        ~Done() { s->setBusy(id, false); }
      } done{this, id};
      auto& hdr = parser.get();
      if (beast::iequals(hdr[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, hdr.version()};
        run(ctx, [&](boost::system::error_code& out) {
          http::async_write(stream, cont, [&](boost::system::error_code e, size_t) { out = e; });
        });
      }
      if (!parser.is_done()) {
        ec = run(ctx, [&](boost::system::error_code& out) {
          http::async_read(stream, buffer, parser, [&](boost::system::error_code e, size_t) { out = e; });
        });
        if (ec) {
          if (ec == http::error::body_limit)
            writeSimple(ctx, stream, 413, "413 Request Entity Too Large", requestHead(parser.get()));
          return;
        }
      }
      auto req = parser.release();
      if (!handleOne(ctx, stream, req)) return;
    }
  }

  bool handleOne(asio::io_context& ctx, beast::tcp_stream& stream, http::request<http::string_body>& req) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (!splitTarget(r.target, r.path, r.rawQuery)) {
      writeSimple(ctx, stream, 400, "400 Bad Request", r);
      return false;
    }
    r.body = std::move(req.body());
    Response w;
    handler_(r, w);

    http::response<http::string_body> res{static_cast<http::status>(w.status), req.version()};
    for (const auto& [k, v] : w.headers) res.insert(k, v);
    bool noBody = w.status == 204 || w.status == 304 || (w.status >= 100 && w.status < 200);
    if (!noBody) {
      res.content_length(w.body.size());
      if (req.method() != http::verb::head) res.body() = std::move(w.body);
    }
    bool keepAlive = req.keep_alive() && !closed_ && listening_;
    res.keep_alive(keepAlive);
    auto ec = run(ctx, [&](boost::system::error_code& out) {
      http::async_write(stream, res, [&](boost::system::error_code e, size_t) { out = e; });
    });
    return !ec && keepAlive;
  }

  static Request requestHead(const http::request<http::string_body>& req) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    splitTarget(r.target, r.path, r.rawQuery);
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return r;
  }

  void writeSimple(asio::io_context& ctx, beast::tcp_stream& stream, int status, const std::string& text,
                   const Request& head) {
    Response w;
    w.status = status;
    if (refusal_) refusal_(head, w);
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    for (const auto& [k, v] : w.headers) res.insert(k, v);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::connection, "close");
    res.body() = text;
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(5));
    run(ctx, [&](boost::system::error_code& out) {
      http::async_write(stream, res, [&](boost::system::error_code e, size_t) { out = e; });
    });
  }

  asio::io_context acceptorCtx_{1};
  tcp::acceptor acceptor_;
  std::string addr_;
  int port_ = 0;
  Handler handler_;
  Handler refusal_;
  std::function<void(const std::string&)> errorLog_;
  std::atomic<bool> closed_{false};
  std::string serveError_;
  std::chrono::milliseconds headerTimeout_{10000};
  std::atomic<bool> listening_{true};
  std::string host_;
  struct Connection {
    tcp::socket* sock = nullptr;
    bool busy = false;
  };
  std::mutex connMu_;
  std::condition_variable idleCv_;
  std::map<long, Connection> conns_;
  int busy_ = 0;  // connections handling a request
  long nextId_ = 0;
};

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::listen(const std::string& host, int port) {
  auto s = std::make_shared<BeastServer>();
  if (Err e = s->bind(host, port)) return Result<std::shared_ptr<HttpServer>>::fail(*e);
  return Result<std::shared_ptr<HttpServer>>::ok(s);
}

}  // namespace qpb
