#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "http/client_address.hpp"
#include "http/error_handler.hpp"
#include "http/http_error.hpp"
#include "http/io_threads.hpp"
#include "http/request_head.hpp"
#include "http/url.hpp"

namespace wl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using Parser = HeadParser;
// The body is a view of the Response's bytes, which outlive the write: an answer shared by
// many requests (a kept answer) is never copied.
using BeastResponse = bhttp::response<bhttp::span_body<const char>>;

// After answering a request whose body was left unread, what the client still sends is read
// and dropped for a moment before closing, so a client that writes before it reads gets the
// answer instead of a connection reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint64_t kLingerBytes = 1 << 20;
constexpr std::size_t kReadChunk = 64 * 1024;
// A streamed body is read into memory this much at a time; a file goes out in sendfile calls
// of at most kSendfileChunk, between which the connection's time-outs are checked.
constexpr std::size_t kStreamChunk = 64 * 1024;
constexpr std::uint64_t kSendfileChunk = 4 << 20;
// A read that took this long makes its connection yield to the others (see session()).
constexpr auto kHeavyRead = std::chrono::microseconds(500);

// Every answer carries these unless the handler set them: browsers never guess a type other
// than the one sent, and a page's address (a signed media URL, say) never leaves in a Referer.
constexpr std::pair<std::string_view, std::string_view> kEveryAnswer[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
};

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

// Whether the peer has closed its side: a read that would not block finds the end of the
// stream (or the connection broken). Only while no read of the socket is in flight.
bool peerClosed(tcp::socket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

template <class Body>
void setHead(bhttp::response<Body>& out, const Response& res, bool keepAlive) {
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  for (const auto& [name, value] : kEveryAnswer) {
    if (out.find(name) == out.end()) out.insert(name, value);
  }
  out.keep_alive(keepAlive);
}

BeastResponse toBeast(const Response& res, unsigned version, bool keepAlive, bool head) {
  BeastResponse out{static_cast<bhttp::status>(res.status), version};
  setHead(out, res, keepAlive);
  const std::string_view content = res.content();
  if (head) {
    // HEAD: announce the length of the body GET would send, send none.
    out.content_length(content.size());
  } else {
    out.body() = {content.data(), content.size()};
    out.prepare_payload();
  }
  return out;
}

bool isEnding(const boost::system::error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == bhttp::error::end_of_stream || ec == beast::error::timeout;
}

// A peer that goes away or stalls mid-write is an ordinary ending of a connection.
bool isExpectedEnding(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return isEnding(err.code());
  } catch (...) {
    return false;
  }
}

void sessionEnded(std::exception_ptr e) {
  if (e && !isExpectedEnding(e)) {
    log::warn("http: connection ended with an error", {{"error", describeException(e)}});
  }
}

// A transfer must move `minBytes` within every `window`: the deadline of the next socket
// operation is the end of the current window, and a window that reached its quota ends early.
class RateWindow {
 public:
  RateWindow(Clock::duration window, std::uint64_t minBytes)
      : window_(window), minBytes_(minBytes), start_(Clock::now()) {}
  Clock::time_point deadline() const { return start_ + window_; }
  void progress(std::uint64_t n) {
    bytes_ += n;
    if (bytes_ >= minBytes_) {
      start_ = Clock::now();
      bytes_ = 0;
    }
  }

 private:
  Clock::duration window_;
  std::uint64_t minBytes_;
  Clock::time_point start_;
  std::uint64_t bytes_ = 0;
};

// Logs a repeating failure at most once per interval, with the number of failures it stands for.
class ThrottledWarning {
 public:
  explicit ThrottledWarning(std::string msg) : msg_(std::move(msg)) {}
  void failed(const std::string& error) {
    ++failures_;
    auto now = Clock::now();
    if (logged_ && now - last_ < std::chrono::seconds(1)) return;
    log::warn(msg_, {{"error", error}, {"failures", failures_}});
    logged_ = true;
    last_ = now;
    failures_ = 0;
  }

 private:
  std::string msg_;
  bool logged_ = false;
  Clock::time_point last_;
  std::int64_t failures_ = 0;
};

}  // namespace

struct Server::Impl {
  const Router& router;
  ServerOptions opts;
  asio::thread_pool workers;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  IoThreads ioThreads;
  unsigned short boundPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> draining{false};
  std::atomic<int> inFlight{0};  // requests read and not yet answered
  std::mutex stopMu;
  std::condition_variable stoppedCv;
  bool stopped = false;

  // One connection's state that the body reader needs while the request is dispatched.
  struct Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::string ip;
    bool heavy = false;  // its last read took long to answer
  };

  Impl(const Router& r, ServerOptions o)
      : router(r), opts(std::move(o)), workers(static_cast<std::size_t>(std::max(1, opts.workers))),
        // The concurrency hint must not be 1 when spare threads may join: asio then skips
        // the wake-ups that several threads need.
        ioc(std::max({1, opts.ioThreads, opts.workers})),
        ioThreads(ioc, opts.ioThreads, std::max(opts.ioThreads, opts.workers)) {}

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

  // An answer in memory on its way out: the serializer refers to `out`, whose body is a view
  // of `res`, so the three stay together and in place.
  struct Outgoing {
    Outgoing(Response r, unsigned version, bool keepAlive, bool head, const ServerOptions& o)
        : res(std::move(r)),
          out(toBeast(res, version, keepAlive, head)),
          sr(out),
          headOnly(head),
          window(o.transferWindow, o.transferMinBytes) {
      if (head) sr.split(true);
    }
    bool done() { return headOnly ? sr.is_header_done() : sr.is_done(); }
    Response res;
    BeastResponse out;
    bhttp::response_serializer<bhttp::span_body<const char>> sr;
    bool headOnly;
    RateWindow window;
    bool failed = false;
  };

  // Writes what the socket takes at once, on the calling thread: an answer that fits in the
  // socket's buffer then needs no trip through the I/O queue (an asynchronous write that
  // completes at once still waits its turn there behind every other connection's work).
  // Safe from a worker while the connection's coroutine waits for it.
  static void writeNow(Connection& c, Outgoing& o) {
    boost::system::error_code ec;
    while (!o.done()) {
      const std::size_t n = bhttp::write_some(c.stream.socket(), o.sr, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return;
      if (ec) {
        o.failed = true;
        return;
      }
      o.window.progress(n);
    }
  }

  // Parses a header that awaitRequest() already read whole, here: beast's asynchronous read
  // would post its completion through the I/O queue even when it needed no read. False when
  // more bytes are needed (nothing is consumed then); `ec` holds a malformed header.
  static bool headerFromBuffer(Connection& c, Parser& parser, boost::system::error_code& ec) {
    c.buffer.consume(parser.put(c.buffer.data(), ec));
    if (ec != bhttp::error::need_more) return true;
    ec = {};
    return false;
  }

  // Finishes an answer that writeNow() may have begun. False when it could not be written
  // (the peer left or stopped reading); the connection is then over.
  asio::awaitable<bool> finishWrite(Connection& c, Outgoing& o) {
    boost::system::error_code ec;
    if (o.failed) co_return false;
    while (!ec && !o.done()) {
      c.stream.expires_at(o.window.deadline());
      o.window.progress(co_await bhttp::async_write_some(c.stream, o.sr,
                                                         asio::redirect_error(asio::use_awaitable, ec)));
    }
    c.stream.expires_never();
    co_return !ec;
  }

  // False when the answer could not be written (the peer left or stopped reading); the
  // connection is then over.
  asio::awaitable<bool> writeResponse(Connection& c, Response res, unsigned version,
                                      bool keepAlive, bool head) {
    if (res.source) co_return co_await writeStreamed(c, std::move(res), version, keepAlive, head);
    Outgoing o(std::move(res), version, keepAlive, head, opts);  // stays in place in this frame
    writeNow(c, o);
    co_return co_await finishWrite(c, o);
  }

  // Writes an answer whose body comes from a BodySource: the head, then (unless HEAD) the
  // file with sendfile, or chunk after chunk read on the worker pool, each written before
  // the next is read. False when the connection is over (peer gone, stalled, or the source
  // failed or ended early, which leaves the announced length unmet).
  asio::awaitable<bool> writeStreamed(Connection& c, Response res, unsigned version, bool keepAlive,
                                      bool head) {
    const std::shared_ptr<BodySource> source = std::move(res.source);
    bhttp::response<bhttp::empty_body> out{static_cast<bhttp::status>(res.status), version};
    setHead(out, res, keepAlive);
    out.content_length(source->length());
    bhttp::response_serializer<bhttp::empty_body> sr{out};
    sr.split(true);
    RateWindow window(opts.transferWindow, opts.transferMinBytes);
    boost::system::error_code ec;
    while (!ec && !sr.is_header_done()) {
      c.stream.expires_at(window.deadline());
      window.progress(co_await bhttp::async_write_some(c.stream, sr,
                                                       asio::redirect_error(asio::use_awaitable, ec)));
    }
    c.stream.expires_never();
    if (ec) co_return false;
    if (head) co_return true;
    try {
      co_return source->fileDescriptor() >= 0 ? co_await sendFile(c, *source, window)
                                              : co_await sendChunks(c, *source, window);
    } catch (const std::exception& e) {
      log::warn("http: streamed answer failed", {{"error", e.what()}});
      co_return false;
    }
  }

  asio::awaitable<bool> sendFile(Connection& c, const BodySource& source, RateWindow& window) {
    auto& socket = c.stream.socket();
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    off_t offset = static_cast<off_t>(source.fileOffset());
    std::uint64_t left = source.length();
    asio::steady_timer timer(c.stream.get_executor());
    while (left > 0) {
      const ssize_t n = ::sendfile(socket.native_handle(), source.fileDescriptor(), &offset,
                                   std::min(left, kSendfileChunk));
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        window.progress(static_cast<std::uint64_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) co_return false;  // the file shrank, or the peer is gone
      // The socket is full: wait until it drains, no later than the window allows.
      auto waiting = std::make_shared<bool>(true);
      timer.expires_at(window.deadline());
      timer.async_wait([waiting, &socket](boost::system::error_code te) {
        boost::system::error_code ignored;
        if (!te && *waiting) socket.cancel(ignored);
      });
      co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      *waiting = false;
      timer.cancel();
      if (ec) co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> sendChunks(Connection& c, BodySource& source, RateWindow& window) {
    const auto chunk = std::make_unique_for_overwrite<char[]>(kStreamChunk);
    std::uint64_t left = source.length();
    boost::system::error_code ec;
    while (left > 0) {
      const std::size_t want = std::min<std::uint64_t>(left, kStreamChunk);
      const std::size_t n = co_await asio::co_spawn(
          workers.get_executor(),
          [&]() -> asio::awaitable<std::size_t> { co_return source.read(chunk.get(), want); },
          asio::use_awaitable);
      if (n == 0 || n > want) co_return false;
      for (std::size_t done = 0; done < n;) {
        c.stream.expires_at(window.deadline());
        const std::size_t w = co_await c.stream.async_write_some(
            asio::buffer(chunk.get() + done, n - done), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        done += w;
        window.progress(w);
      }
      left -= n;
    }
    c.stream.expires_never();
    co_return true;
  }

  // Reads the body of the request whose header `parser` holds. Runs on the I/O threads while
  // the request's worker waits for it.
  asio::awaitable<Body> readBody(Connection& c, Parser& parser, std::uint64_t limit) {
    auto announced = parser.content_length();
    if (announced && *announced > limit) throw HttpError(413, kBodyTooLarge);
    const auto& header = parser.get();
    if (beast::iequals(header[bhttp::field::expect], "100-continue")) {
      bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, header.version()};
      c.stream.expires_after(opts.transferWindow);
      co_await bhttp::async_write(c.stream, cont, asio::use_awaitable);
    }
    parser.body_limit(limit);
    BodyBuilder builder(opts.tempDir, announced.value_or(0));
    // No larger than the body announced, and not zeroed: clearing 64 KB for a small JSON
    // body cost more than reading it.
    const std::size_t chunkSize =
        announced && *announced > 0 ? std::min<std::uint64_t>(*announced, kReadChunk) : kReadChunk;
    const auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
    RateWindow window(opts.transferWindow, opts.transferMinBytes);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.get();
      parser.get().body().size = chunkSize;
      c.stream.expires_at(window.deadline());
      boost::system::error_code ec;
      std::size_t n = co_await bhttp::async_read_some(c.stream, c.buffer, parser,
                                                      asio::redirect_error(asio::use_awaitable, ec));
      builder.append(chunk.get(), chunkSize - parser.get().body().size);
      window.progress(n);
      if (ec == bhttp::error::need_buffer) continue;
      if (ec == bhttp::error::body_limit) throw HttpError(413, kBodyTooLarge);
      // A time-out that fires between two reads shows up as a cancelled read.
      if (ec == beast::error::timeout || ec == asio::error::operation_aborted) {
        throw HttpError(408, "request body arrived too slowly");
      }
      if (ec) throw HttpError(400, "incomplete or malformed request body");
    }
    c.stream.expires_never();
    co_return builder.finish();
  }

  // Reads are handled on the I/O threads. Writes wait for their group commit's fsync, and
  // many of them must wait at once for one fsync to serve many: they go to the worker pool.
  static bool readsOnly(bhttp::verb method) {
    return method == bhttp::verb::get || method == bhttp::verb::head;
  }

  // True when the request's body (if any) is already in the connection's buffer, small, and
  // not waiting for "100-continue": the request can then be handled on the connection's own
  // thread, since reading its body needs no more socket reads.
  bool bodyBuffered(const Connection& c, Parser& parser) const {
    if (parser.is_done()) return true;
    const auto announced = parser.content_length();
    return announced && *announced > 0 && *announced <= kReadChunk &&
           c.buffer.size() >= *announced && parser.get().count(bhttp::field::expect) == 0;
  }

  // Parses a body that bodyBuffered() found whole in the buffer, without reading.
  Body bufferedBody(Connection& c, Parser& parser, std::uint64_t limit) {
    const std::uint64_t announced = *parser.content_length();
    if (announced > limit) throw HttpError(413, kBodyTooLarge);
    parser.body_limit(limit);
    const auto bytes = std::make_unique_for_overwrite<char[]>(announced);
    parser.get().body().data = bytes.get();
    parser.get().body().size = announced;
    boost::system::error_code ec;
    c.buffer.consume(parser.put(c.buffer.data(), ec));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec || !parser.is_done()) throw HttpError(400, "incomplete or malformed request body");
    BodyBuilder builder(opts.tempDir, announced);
    builder.append(bytes.get(), announced - parser.get().body().size);
    return builder.finish();
  }

  // A body read on the I/O thread for a worker. A failure crosses as a copy, thrown anew on
  // the worker: an exception object shared by both threads is freed through reference counts
  // inside the C++ runtime, which ThreadSanitizer cannot see.
  struct BodyRead {
    std::optional<Body> body;
    int status = 0;  // an HttpError's, with its texts below; 0: another failure
    std::string message, cause, code, failure;
  };
  asio::awaitable<BodyRead> readBodyForWorker(Connection& c, Parser& parser, std::uint64_t limit) {
    BodyRead r;
    try {
      r.body.emplace(co_await readBody(c, parser, limit));
    } catch (const HttpError& e) {
      // Field by field: a copied std::runtime_error would share its text's buffer.
      r.status = e.status;
      r.message = std::string(e.message.data(), e.message.size());
      r.cause = std::string(e.cause.data(), e.cause.size());
      r.code = std::string(e.code.data(), e.code.size());
    } catch (const std::exception& e) {
      r.failure = std::string(e.what());
    }
    co_return r;
  }

  // Called on the worker: hands the read to the connection's I/O and waits for it.
  Body readBodyFromWorker(Connection& c, Parser& parser, std::uint64_t limit) {
    if (bodyBuffered(c, parser)) return bufferedBody(c, parser, limit);
    std::future<BodyRead> read =
        asio::co_spawn(c.stream.get_executor(), readBodyForWorker(c, parser, limit), asio::use_future);
    while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (stopping) throw std::runtime_error("server stopping");
    }
    BodyRead r = read.get();
    if (r.body) return std::move(*r.body);
    if (r.status == 0) throw std::runtime_error(r.failure);
    HttpError refused(r.status, std::move(r.message), std::move(r.cause));
    refused.code = std::move(r.code);
    throw refused;
  }

  // Waits for the first byte of the next request: false when the peer closed or stayed idle.
  asio::awaitable<bool> awaitRequest(Connection& c, Clock::duration timeout) {
    if (c.buffer.size() > 0) co_return true;
    c.stream.expires_after(timeout);
    boost::system::error_code ec;
    std::size_t n = co_await c.stream.async_read_some(c.buffer.prepare(kReadChunk),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    c.buffer.commit(n);
    co_return !ec;
  }

  asio::awaitable<void> lingeringClose(Connection& c) {
    boost::system::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    c.stream.expires_after(kLingerTime);
    std::vector<char> sink(kReadChunk);
    std::uint64_t drained = 0;
    while (!ec && drained < kLingerBytes) {
      drained += co_await c.stream.async_read_some(asio::buffer(sink),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Answers a request refused before dispatch (bad transfer coding) and closes.
  asio::awaitable<void> refuse(Connection& c, Request req, HttpError error, unsigned version) {
    Response res = ErrorHandler(req, std::make_exception_ptr(std::move(error)));
    if (co_await writeResponse(c, std::move(res), version, false, false)) co_await lingeringClose(c);
  }

  // Waits, holding no thread, until `render` has finished. The wake-up is posted to the
  // connection's strand, where this coroutine runs: it comes after the wait has begun even
  // when the render finished before.
  static asio::awaitable<void> awaitRender(Connection& c, SharedRender& render) {
    auto wake = std::make_shared<asio::steady_timer>(c.stream.get_executor(), asio::steady_timer::time_point::max());
    render.whenDone([wake] { asio::post(wake->get_executor(), [wake] { wake->cancel(); }); });
    boost::system::error_code ec;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // One connection: read a header → dispatch on the worker pool (which reads the body if the
  // route wants it) → write, until either side closes or a time-out ends it.
  asio::awaitable<void> session(tcp::socket socket, std::string ip) {
    Connection c{beast::tcp_stream(std::move(socket)), {}, std::move(ip)};
    {
      // writeNow() must get "would block" from a full socket, never wait in it.
      boost::system::error_code ignored;
      c.stream.socket().non_blocking(true, ignored);
    }
    bool first = true;
    for (;;) {
      if (!co_await awaitRequest(c, first ? opts.headerTimeout : opts.idleTimeout)) break;
      first = false;
      Parser parser;
      parser.body_limit(boost::none);  // each route's own limit applies when the body is read
      boost::system::error_code ec;
      if (!headerFromBuffer(c, parser, ec)) {
        c.stream.expires_after(opts.headerTimeout);
        co_await bhttp::async_read_header(c.stream, c.buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, ec));
      }
      // No time-out runs while the request is handled: a worker may write to the socket.
      c.stream.expires_never();
      if (isEnding(ec)) break;
      if (ec) {
        co_await writeResponse(c, Response::error(400, "bad request", "HTTP_400"), 11, false, false);
        break;
      }

      const auto& header = parser.get();
      unsigned version = header.version();
      const bool reads = readsOnly(header.method());
      ++inFlight;
      struct Answered {
        std::atomic<int>& n;
        ~Answered() { --n; }
      } answered{inFlight};
      bool keepAlive = header.keep_alive() && !draining;
      bool head = header.method() == bhttp::verb::head;
      Request req = toRequest(header, c.ip);
      if (!transferCodingSupported(header)) {
        co_await refuse(c, std::move(req), HttpError(501, "transfer coding not implemented"), version);
        co_return;
      }
      // The handler asks once the body is read (or not wanted): no read is then in flight.
      req.setClientGone([&c] { return peerClosed(c.stream.socket()); });
      Response res;
      std::unique_ptr<Outgoing> started;  // an answer a worker began writing
      for (;;) {
        if (reads && bodyBuffered(c, parser) && router.work(req) == Work::Quick) {
          // A connection whose reads take long waits its turn behind the queued work before
          // each one: served at once, it could come back ahead of the others again and again
          // (measured: the p99 of 64 connections' cold searches doubled).
          if (c.heavy) co_await asio::post(c.stream.get_executor(), asio::use_awaitable);
          const auto began = Clock::now();
          {
            // Handled right here: a hand-over to another thread and back cost more than most
            // answers. The pool of I/O threads grows while handlers block.
            IoThreads::Handling handling(ioThreads);
            if (!parser.is_done()) {
              req.setBodyReader([this, &c, &parser](std::uint64_t limit) {
                return bufferedBody(c, parser, limit);
              });
            }
            res = dispatch(req);
          }
          c.heavy = Clock::now() - began > kHeavyRead;
        } else {
          // The worker pool runs the handler; if the body is still on the wire, the
          // connection's thread stays free to read it.
          if (!parser.is_done()) {
            req.setBodyReader([this, &c, &parser](std::uint64_t limit) {
              return readBodyFromWorker(c, parser, limit);
            });
          }
          // With the body already here no socket operation can be in flight during the
          // handler, so the worker starts writing the answer itself: the answer does not
          // wait for its turn on the I/O threads behind other connections' reads.
          const bool workerMayWrite = bodyBuffered(c, parser);
          res = co_await asio::co_spawn(
              workers.get_executor(),
              [this, &req, &c, &parser, &started, workerMayWrite, version, keepAlive,
               head]() -> asio::awaitable<Response> {
                Response r = dispatch(req);
                if (!workerMayWrite || r.source || r.awaiting) co_return r;
                started = std::make_unique<Outgoing>(std::move(r), version,
                                                     keepAlive && parser.is_done() && !draining, head, opts);
                writeNow(c, *started);
                co_return Response();
              },
              asio::use_awaitable);
        }
        if (!res.awaiting) break;
        // The same answer is being rendered for another request: wait for it, then ask again.
        co_await awaitRender(c, *res.awaiting);
        req.awaited = std::move(res.awaiting);
        req.responseHeaders.clear();
      }

      bool bodyLeft = !parser.is_done();
      if (bodyLeft) keepAlive = false;
      if (draining) keepAlive = false;
      if (started) {
        keepAlive = keepAlive && started->out.keep_alive();
        if (!co_await finishWrite(c, *started)) co_return;
      } else if (!co_await writeResponse(c, std::move(res), version, keepAlive, head)) {
        co_return;
      }
      if (bodyLeft) {
        co_await lingeringClose(c);
        co_return;
      }
      if (!keepAlive) break;
      if (c.heavy) co_await asio::post(c.stream.get_executor(), asio::use_awaitable);
    }
    boost::system::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> acceptLoop() {
    ThrottledWarning warning("http: accept failed");
    asio::steady_timer pause(ioc);
    std::chrono::milliseconds backoff{0};
    for (;;) {
      boost::system::error_code ec;
      // Each connection runs on a strand of its own: the stream's time-out handler and the
      // session would otherwise run on two I/O threads at once and race on the socket.
      tcp::socket socket(asio::make_strand(ioc));
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || draining) co_return;
      if (ec) {
        warning.failed(ec.message());
        if (ec == asio::error::connection_aborted) continue;  // that client gave up; next one
        // Out of descriptors or memory: accepting again at once would only spin. Idle
        // connections time out meanwhile and give descriptors back.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(10)),
                           std::chrono::milliseconds(500));
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      auto strand = socket.get_executor();
      std::string ip = peerAddress(socket);
      asio::co_spawn(strand, session(std::move(socket), std::move(ip)), sessionEnded);
    }
  }

  int connectInProcess(const std::string& clientAddress) {
    if (stopping) throw std::runtime_error("http: the server is stopping");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error(std::string("http: socketpair: ") + std::strerror(errno));
    }
    // A stream socket of another family reads, writes and shuts down by the same calls, so
    // the session serves it as it serves a TCP peer.
    tcp::socket socket(asio::make_strand(ioc));
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fds[0], ec);
    if (ec) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("http: in-process connection: " + ec.message());
    }
    auto strand = socket.get_executor();
    asio::co_spawn(strand, session(std::move(socket), canonicalAddress(clientAddress).value_or("unknown")),
                   sessionEnded);
    return fds[1];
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
    // sendfile has no MSG_NOSIGNAL: a peer gone mid-file must fail the call with EPIPE
    // rather than end the process. Socket writes through asio never raise it.
    std::signal(SIGPIPE, SIG_IGN);
    listen();
    asio::co_spawn(ioc, acceptLoop(), [](std::exception_ptr e) {
      if (e) log::error("http: accept loop ended", {{"error", describeException(e)}});
    });
    ioThreads.start();
  }

  void stop() {
    std::lock_guard lock(stopMu);
    if (stopped) return;
    stopped = true;
    stopping = true;
    ioc.stop();
    ioThreads.join();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Requests already handed to the pool run to the end; their answers are dropped with the
    // stopped io_context. Joining (not stopping) the pool means no pool job still owns a
    // connection's coroutine when the io_context that its socket belongs to goes away.
    workers.join();
    stoppedCv.notify_all();
  }

  bool drain(std::chrono::milliseconds limit) {
    draining = true;
    // shutdown() on the listening socket is one system call, safe beside the accept that
    // waits on it on an I/O thread: the accept fails and new connections are refused.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    const auto deadline = Clock::now() + limit;
    while (inFlight.load() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool finished = inFlight.load() == 0;
    stop();
    return finished;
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

int Server::connectInProcess(const std::string& clientAddress) { return impl_->connectInProcess(clientAddress); }

void Server::wait() { impl_->wait(); }

bool Server::drain(std::chrono::milliseconds limit) { return impl_->drain(limit); }

void Server::stop() { impl_->stop(); }

void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  rlim_t from = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    log::warn("http: could not raise the open file limit",
              {{"error", std::strerror(errno)}, {"limit", static_cast<std::int64_t>(from)}});
  }
}

}  // namespace wl::http
