#pragma once
// The HTTP/1.1 server on 127.0.0.1: one event loop serves every connection,
// and a small thread pool runs the work that may block. The header block of
// a request must arrive within the header time limit (counted from the
// connection's start for its first request and from the first byte of each
// later one), and a body may pause for no longer than that; idle keep-alive
// connections have no limit, but past 2,000 connections the one idle the
// longest is closed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "errors.h"
#include "http.h"

namespace qpb {

class HttpServer {
 public:
  // Where the server calls the handler: on its thread pool, where it may
  // block, or on the event loop (Request::onEventLoop), where it must not.
  enum class Calls { onPool, onEventLoop };

  virtual ~HttpServer() = default;
  // Binds host:port for listening. Error texts read "listen tcp HOST:PORT: ...".
  static Result<std::shared_ptr<HttpServer>> listen(const std::string& host, int port);
  // Serves until close().
  virtual Err serve(Handler handler, Calls where = Calls::onPool) = 0;
  // Closes the listening socket and every open connection at once.
  virtual void close() = 0;
  // Stops accepting and closes the listening socket. Requests in flight are
  // answered, and their connections closed after; idle connections close at once.
  virtual void stopListening() = 0;
  // Binds the same address again and accepts again, after stopListening().
  virtual Err listenAgain() = 0;
  // Waits until no request is being handled, at most `limit`; true when none is.
  virtual bool waitIdle(std::chrono::milliseconds limit) = 0;
  virtual int port() const = 0;
  // The time allowed for a request's header block and for each pause in its
  // body (10 s unless a test changes it).
  virtual void setHeaderTimeout(std::chrono::milliseconds t) = 0;
  // Called on each reply the server makes by itself (400, 413, 431), with the
  // request as far as it was read, so that the bridge can add its CORS
  // headers; on the event loop.
  virtual void onRefusal(Handler decorate) = 0;
  // Called on a pool thread before each batch of waiting continuations it
  // runs; what it returns is released when the batch is done. The looks of
  // one batch stand for one look at the batch's start, which lies within the
  // life of every request in it: the status lookups read each folder's state
  // once per batch.
  virtual void aroundBatches(std::function<std::shared_ptr<void>()> open) = 0;
  // Called once for each connection that an unexpected failure ended (an
  // exception from the library, the handler or the system), with its text.
  virtual void onError(std::function<void(const std::string&)> log) = 0;
};

}  // namespace qpb
