#pragma once
// The HTTP/1.1 server on Boost.Beast. A GET or HEAD without a body, or whose small body came
// with its header, is handled on the I/O thread that read it unless its route is declared
// Work::Blocking: `ioThreads` of them, one per core, and more while all of them are stuck in
// blocking handlers (IoThreads), up to `workers`. Any other request is handled on a pool of
// `workers` threads, while its connection's thread reads the body if the handler wants it;
// when the body had already arrived, the worker also starts writing the answer.
//
// Heads already read whole are parsed without another trip through the I/O queue, and
// answers go out by a direct write as far as the socket takes them; a connection whose reads
// take long yields to the others before each request and after its answer instead.
//
// A request is dispatched as soon as its header is read; its body stays on the wire until
// the router has matched a route and passed its middleware and guards (Request::readBody).
// The worker then waits while the connection reads the body, up to the route's limit: in
// memory up to kMemoryBodyBytes, beyond that into an unlinked temporary file in `tempDir`.
// A body over the limit is answered 413 through ErrorHandler (judged from Content-Length
// before any of it is read, or while a chunked body arrives). A request answered without its
// body being read gets "Connection: close", and the connection is closed after a short drain.
//
// An answer with a BodySource is streamed: a file with sendfile, other sources a chunk at a
// time, each read on the worker pool once the one before has been written.
// Every answer carries "X-Content-Type-Options: nosniff" and "Referrer-Policy: same-origin"
// unless the handler set those headers itself.
//
// Also: keeps connections alive, answers "Expect: 100-continue" when the body is wanted,
// sends no body for HEAD, routes absolute-form targets by their path, refuses transfer
// codings other than chunked with 501, and renders every exception escaping the router
// through ErrorHandler. Headers a middleware put in Request::responseHeaders are added.
//
// Time-outs: a header must arrive within `headerTimeout`, an idle kept-alive connection is
// closed after `idleTimeout`, and a body or an answer must move at least `transferMinBytes`
// in every `transferWindow`; a long transfer at a sound rate is never cut.
// Accept failures (e.g. out of descriptors) back off and are logged at most once a second.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace wl::http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::string port = "9088";  // text, as configured; a non-number fails in listen()
  int ioThreads = 2;  // the machine's cores
  int workers = 16;
  std::string tempDir;  // large bodies go here; the system temp dir when empty
  std::chrono::milliseconds headerTimeout{30000};
  std::chrono::milliseconds idleTimeout{60000};
  std::chrono::milliseconds transferWindow{30000};
  std::uint64_t transferMinBytes = 30 << 10;  // i.e. at least 1 KiB/s
};

class Server {
 public:
  Server(const Router& router, ServerOptions opts);
  ~Server();
  // Binds and starts serving in background threads; SIGPIPE is ignored from then on (a
  // peer gone mid-answer is an error of the write, not a signal). Throws std::runtime_error with the cause
  // when the address is invalid, the port is not a number or the port is taken.
  void start();
  // The bound port (useful with port "0" in tests).
  unsigned short port() const;
  // A way in besides the listening port, for the tunnel client: serves one end of a new
  // socket pair as a connection from `clientAddress` and returns the other end, which the
  // caller owns. The address travels beside the bytes, so nothing a client sends can claim
  // one. It is recorded as canonicalAddress gives it, or "unknown" when it is not a numeric
  // address. Thread-safe. Throws std::runtime_error once stop() has begun or when no socket
  // pair can be made.
  int connectInProcess(const std::string& clientAddress);
  // Blocks until stop() has finished.
  void wait();
  // The first half of a clean stop: stops accepting, lets requests already read run and
  // their answers be written (their connections then close) for up to `limit`, then stop()s.
  // True when every request in flight finished in time. Callable from any thread.
  bool drain(std::chrono::milliseconds limit);
  // Stops accepting and serving; handlers already running finish first (one waiting for its
  // body fails). Idempotent; the destructor calls it. The router must outlive the server.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises the soft limit on open descriptors to the hard limit, so many connections do not
// run the process out of descriptors early. Logs a warning when that fails.
void raiseOpenFileLimit();


}  // namespace wl::http
