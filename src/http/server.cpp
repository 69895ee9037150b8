#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "http/error_handler.hpp"
#include "http/http_error.hpp"
#include "http/url.hpp"

namespace wl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using BeastRequest = bhttp::request<bhttp::string_body>;
using BeastResponse = bhttp::response<bhttp::string_body>;

bool isPort(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(s) <= 65535;
}

std::string peerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

Request toRequest(BeastRequest& in, std::string clientIp) {
  Request req;
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  req.path = percentDecode(targetPath(req.target));
  if (req.path.empty()) req.path = "/";
  req.clientIp = std::move(clientIp);
  for (const auto& field : in) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(in.body());
  return req;
}

// Headers middleware asked for are added unless the handler set one of the same name.
void mergeResponseHeaders(const Request& req, Response& res) {
  for (const auto& [name, value] : req.responseHeaders) {
    bool present = false;
    for (const auto& [k, v] : res.headers) {
      if (beast::iequals(k, name)) {
        present = true;
        break;
      }
    }
    if (!present) res.headers.emplace_back(name, value);
  }
}

BeastResponse toBeast(Response&& res, unsigned version, bool keepAlive, bool head) {
  BeastResponse out{static_cast<bhttp::status>(res.status), version};
  for (auto& [name, value] : res.headers) out.insert(name, value);
  out.keep_alive(keepAlive);
  if (head) {
    // HEAD: announce the length of the body GET would send, send none.
    out.content_length(res.body.size());
  } else {
    out.body() = std::move(res.body);
    out.prepare_payload();
  }
  return out;
}

// A peer that goes away mid-write is an ordinary ending of a connection, not a fault.
bool isExpectedEnding(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    auto ec = err.code();
    return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
           ec == asio::error::eof || ec == asio::error::operation_aborted ||
           ec == bhttp::error::end_of_stream;
  } catch (...) {
    return false;
  }
}

// The request as far as it was read, for the error handler's log line.
Request partialRequest(const bhttp::request_parser<bhttp::string_body>& parser, std::string ip) {
  Request req;
  const auto& h = parser.get();  // the request line is kept even when the header failed
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.path = percentDecode(targetPath(req.target));
  req.clientIp = std::move(ip);
  return req;
}

}  // namespace

struct Server::Impl {
  const Router& router;
  ServerOptions opts;
  asio::thread_pool workers;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> ioThreads;
  unsigned short boundPort = 0;
  std::mutex stopMu;
  std::condition_variable stoppedCv;
  bool stopped = false;

  Impl(const Router& r, ServerOptions o)
      : router(r), opts(std::move(o)), workers(static_cast<std::size_t>(std::max(1, opts.workers))),
        ioc(std::max(1, opts.ioThreads)) {}

  Response dispatch(Request& req) {
    Response res;
    try {
      res = router.dispatch(req);
    } catch (...) {
      res = ErrorHandler(req, std::current_exception());
    }
    mergeResponseHeaders(req, res);
    return res;
  }

  asio::awaitable<void> writeResponse(beast::tcp_stream& stream, Response res, unsigned version,
                                      bool keepAlive, bool head) {
    BeastResponse out = toBeast(std::move(res), version, keepAlive, head);
    if (head) {
      bhttp::response_serializer<bhttp::string_body> sr{out};
      co_await bhttp::async_write_header(stream, sr, asio::use_awaitable);
    } else {
      co_await bhttp::async_write(stream, out, asio::use_awaitable);
    }
  }

  // Answers 413 and closes. The rest of what the client sends is read and dropped (up to a
  // bound) before closing, so a client that writes its whole body before reading still gets
  // the answer instead of a connection reset.
  asio::awaitable<void> refuseTooLarge(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       Request req) {
    Response res = ErrorHandler(req, std::make_exception_ptr(HttpError(413, "request entity too large")));
    co_await writeResponse(stream, std::move(res), 11, false, false);
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> sink(64 * 1024);
    std::uint64_t drained = 0;
    while (!ec && drained < kMaxBodyBytes + (1u << 20)) {
      drained += co_await stream.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // One connection: read → dispatch on the worker pool → write, until either side closes.
  asio::awaitable<void> session(tcp::socket socket) {
    std::string ip = peerAddress(socket);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kMaxBodyBytes);
      boost::system::error_code ec;
      co_await bhttp::async_read_header(stream, buffer, parser,
                                        asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        break;
      }
      if (ec == bhttp::error::body_limit) {
        // Content-Length announced more than the limit: refuse before reading any of it.
        co_await refuseTooLarge(stream, buffer, partialRequest(parser, ip));
        co_return;
      }
      if (ec) {
        co_await writeResponse(stream, Response::error(400, "bad request", "HTTP_400"), 11, false,
                               false);
        break;
      }
      if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, parser.get().version()};
        co_await bhttp::async_write(stream, cont, asio::use_awaitable);
      }
      co_await bhttp::async_read(stream, buffer, parser,
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        // A chunked body grew past the limit while it was read.
        co_await refuseTooLarge(stream, buffer, partialRequest(parser, ip));
        co_return;
      }
      if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == bhttp::error::partial_message) {
        break;
      }
      if (ec) {  // a malformed body (e.g. a broken chunk)
        co_await writeResponse(stream, Response::error(400, "bad request", "HTTP_400"), 11, false,
                               false);
        break;
      }

      BeastRequest& in = parser.get();
      unsigned version = in.version();
      bool keepAlive = in.keep_alive();
      bool head = in.method() == bhttp::verb::head;
      Request req = toRequest(in, ip);

      // Handlers block; run them on the worker pool and resume here with the response.
      Response res = co_await asio::co_spawn(
          workers.get_executor(),
          [this, &req]() -> asio::awaitable<Response> { co_return dispatch(req); },
          asio::use_awaitable);

      co_await writeResponse(stream, std::move(res), version, keepAlive, head);
      if (!keepAlive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        log::warn("http: accept failed", {{"error", ec.message()}});
        continue;
      }
      asio::co_spawn(ioc, session(std::move(socket)), [](std::exception_ptr e) {
        if (e && !isExpectedEnding(e)) {
          log::warn("http: connection ended with an error", {{"error", describeException(e)}});
        }
      });
    }
  }

  void listen() {
    if (!isPort(opts.port)) {
      throw std::runtime_error("listen tcp " + opts.address + ":" + opts.port + ": invalid port \"" +
                               opts.port + "\"");
    }
    std::string where = opts.address + ":" + opts.port;
    std::string host = opts.address.empty() ? "0.0.0.0" : opts.address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A bind address is numeric (or "localhost"); no name lookup happens at start.
    if (host == "localhost") host = "127.0.0.1";
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
      throw std::runtime_error("listen tcp " + where + ": invalid address \"" + opts.address +
                               "\": " + ec.message());
    }
    tcp::endpoint endpoint(addr, static_cast<unsigned short>(std::stoi(opts.port)));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      throw std::runtime_error("listen tcp " + where + ": " + ec.message());
    }
    boundPort = acceptor.local_endpoint().port();
  }

  void start() {
    listen();
    asio::co_spawn(ioc, acceptLoop(), [](std::exception_ptr e) {
      if (e) log::error("http: accept loop ended", {{"error", describeException(e)}});
    });
    for (int i = 0; i < std::max(1, opts.ioThreads); ++i) {
      ioThreads.emplace_back([this] { ioc.run(); });
    }
  }

  void stop() {
    std::lock_guard lock(stopMu);
    if (stopped) return;
    stopped = true;
    ioc.stop();
    for (auto& t : ioThreads) {
      if (t.joinable()) t.join();
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Requests already handed to the pool run to the end; their answers are dropped with the
    // stopped io_context. Joining (not stopping) the pool means no pool job still owns a
    // connection's coroutine when the io_context that its socket belongs to goes away.
    workers.join();
    stoppedCv.notify_all();
  }

  void wait() {
    std::unique_lock lock(stopMu);
    stoppedCv.wait(lock, [this] { return stopped; });
  }
};

Server::Server(const Router& router, ServerOptions opts)
    : impl_(std::make_unique<Impl>(router, std::move(opts))) {}

Server::~Server() { stop(); }

void Server::start() { impl_->start(); }

unsigned short Server::port() const { return impl_->boundPort; }

void Server::wait() { impl_->wait(); }

void Server::stop() { impl_->stop(); }

}  // namespace wl::http
