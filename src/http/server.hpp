#pragma once
// The HTTP/1.1 server on Boost.Beast. Accepts and parses on `ioThreads` I/O threads and
// runs each request's dispatch on a worker pool of `workers` threads, so handlers may block.
// Enforces the 100 MiB body limit (413 through ErrorHandler before any handler, judged from
// Content-Length and again while a chunked body is read; the connection is then closed),
// keeps connections alive, answers "Expect: 100-continue", sends no body for HEAD, and
// renders every exception escaping the router through ErrorHandler. Headers a middleware put
// in Request::responseHeaders are added to the answer. No read, write or idle time-outs.
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace wl::http {

constexpr std::uint64_t kMaxBodyBytes = 104857600;  // 100 MiB

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::string port = "9088";  // text, as configured; a non-number fails in listen()
  int ioThreads = 2;
  int workers = 16;
};

class Server {
 public:
  Server(const Router& router, ServerOptions opts);
  ~Server();
  // Binds and starts serving in background threads. Throws std::runtime_error with the cause
  // when the address is invalid, the port is not a number or the port is taken.
  void start();
  // The bound port (useful with port "0" in tests).
  unsigned short port() const;
  // Blocks until stop() has finished (never, in production).
  void wait();
  // Stops accepting and serving; handlers already running finish first. Idempotent; the
  // destructor calls it. The router must outlive the server.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wl::http
