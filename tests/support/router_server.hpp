#pragma once
// A real http::Server on an ephemeral loopback port around a router a test builds itself.
// Build the router first, then call start(); the server stops when the object goes away.
#include <memory>

#include "http/router.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"

namespace wl::test {

class RouterServer {
 public:
  http::Router router;

  void start(int workers = 4) {
    http::ServerOptions opts;
    opts.workers = workers;
    start(opts);
  }
  // With other options (time-outs, temp dir); address and port are the test's own.
  void start(http::ServerOptions opts) {
    opts.address = "127.0.0.1";
    opts.port = "0";
    server_ = std::make_unique<http::Server>(router, opts);
    server_->start();
  }
  unsigned short port() const { return server_->port(); }
  http::Server& server() { return *server_; }  // REQUIRES: started
  HttpClient client() const { return HttpClient("127.0.0.1", port()); }

 private:
  std::unique_ptr<http::Server> server_;
};

}  // namespace wl::test
