// The Beast server: the upload body limit, keep-alive, listen failures, concurrency, HEAD.
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "raw_connection.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Runs a real server with three routes for each test. Members are destroyed in reverse order, so
// logs is set up before srv and outlasts it, and so covers the server's whole life.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers with the number of body bytes that arrived, so a test can tell a whole body from a
    // partial one without comparing contents. The counter is atomic because handlers may run on
    // server threads while the test reads it.
    auto size = [this](Request& req) {
      ++handled;
      return Response::bytes(200, "text/plain", std::to_string(req.body.size()));
    };
    srv.router.add("POST", "/size", size);
    srv.router.add("POST", "/upload", size, {}, kUploadBodyLimit);
    srv.router.add("GET", "/hello", [](Request&) { return Response::bytes(200, "text/plain", "hello"); });
    srv.start();
  }

  // Sends a request over a fresh connection with `req` as given and returns the response.
  template <class Body>
  bhttp::response<bhttp::string_body> rawRoundTrip(bhttp::request<Body>& req) {
    // Body is the template parameter here and hides wl::http::Body. With empty_body a caller can
    // set a Content-Length of its own and so announce a body that never follows.
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), srv.port()));
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    return res;
  }

  test::LogCapture logs;
  test::RouterServer srv;
  std::atomic<int> handled{0};
};

TEST_F(ServerTest, UploadLimitIsExactly100MiB) {
  auto client = srv.client();
  // 100 * 1024 * 1024 = 104857600 bytes, exactly the limit, which must still be accepted.
  std::string body(kUploadBodyLimit, 'x');
  auto ok = client.post("/upload", body, {{"Content-Type", "application/octet-stream"}});
  ASSERT_EQ(logs.withMsg("request error").size(), 0u);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "104857600");
  ASSERT_EQ(handled, 1);

  // One byte more, announced by Content-Length: refused before the body is even sent.
  bhttp::request<bhttp::empty_body> announced{bhttp::verb::post, "/upload", 11};
  announced.set(bhttp::field::host, "127.0.0.1");
  // Sets only the header; no body bytes are written.
  announced.content_length(kUploadBodyLimit + 1);
  auto tooLarge = rawRoundTrip(announced);
  EXPECT_EQ(tooLarge.result_int(), 413u);
  EXPECT_EQ(tooLarge.body(), R"({"error":"request entity too large","code":"HTTP_413"})");
  // The connection has to end here: a client might still send the announced bytes, and on a kept
  // connection they would be taken for the next request.
  EXPECT_EQ(tooLarge[bhttp::field::connection], "close");
  EXPECT_EQ(handled, 1);
  auto errors = logs.withMsg("request error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("status"), 413);
  EXPECT_EQ(errors[0].at("path"), "/upload");

  // The same size sent chunked in 1 MiB chunks, so the limit is only found while reading.
  test::RawConnection conn(srv.port());
  ASSERT_TRUE(conn.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // Chunk sizes are hexadecimal: 100000 is 1048576, the same as 1 << 20.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  // These 100 chunks fill the limit exactly, so none of them may be refused. Only the one-byte
  // chunk sent afterwards goes past it.
  for (std::uint64_t sent = 0; sent < kUploadBodyLimit; sent += 1 << 20) ASSERT_TRUE(conn.send(chunk));
  conn.send("1\r\nx\r\n0\r\n\r\n");
  EXPECT_EQ(conn.readResponse().status, 413);
  EXPECT_EQ(handled, 1);

  // The server goes on serving after refusing.
  EXPECT_EQ(client.get("/hello").body, "hello");
}

TEST_F(ServerTest, KeepsConnectionsAlive) {
  auto client = srv.client();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(client.get("/hello").status, 200);
    EXPECT_EQ(client.post("/size", "{\"a\":1}").body, "7");
  }
  // All ten requests, with and without a body, must have shared one connection. The answer "7"
  // above is the length of the JSON text.
  EXPECT_EQ(client.connectionsOpened(), 1);

  // "Connection: close" is honoured: the next request needs a new connection.
  auto res = client.get("/hello", {{"Connection", "close"}});
  EXPECT_EQ(res.header("Connection"), "close");
  // The connection count is compared only after this request, because it is the next request that
  // has to open the second connection.
  client.get("/hello");
  EXPECT_EQ(client.connectionsOpened(), 2);
}

// Requests sent all at once, reads and writes mixed: each is answered in order, whether its
// head was already read with the one before or has to be read anew.
TEST_F(ServerTest, PipelinedReadsAndWritesAreAnsweredInOrder) {
  test::RawConnection conn(srv.port());
  const std::string post = "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(conn.send(post + get + post + post + get + get + post));
  for (const char* want : {"3", "hello", "3", "3", "hello", "hello", "3"}) {
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, want);
  }
  // Only /size counts its calls: four POSTs among the seven requests.
  EXPECT_EQ(handled, 4);
}

TEST_F(ServerTest, HeadAnnouncesTheLengthWithoutABody) {
  bhttp::request<bhttp::string_body> head{bhttp::verb::head, "/hello", 11};
  head.set(bhttp::field::host, "127.0.0.1");
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), srv.port()));
  bhttp::write(stream, head);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // a response to HEAD has no body whatever its Content-Length says
  bhttp::read(stream, buffer, parser);
  EXPECT_EQ(parser.get().result_int(), 200u);
  // The 5 is the length of "hello", the body that a GET would have brought.
  EXPECT_EQ(parser.get()[bhttp::field::content_length], "5");
  // The connection is still usable, so no stray body bytes were sent.
  auto next = bhttp::request<bhttp::string_body>{bhttp::verb::get, "/hello", 11};
  next.set(bhttp::field::host, "127.0.0.1");
  bhttp::write(stream, next);
  bhttp::response<bhttp::string_body> res;
  // Reads on with the same buffer, which keeps any bytes received beyond the first answer. A stray
  // "hello" would stand in front of this status line and make the read fail.
  bhttp::read(stream, buffer, res);
  EXPECT_EQ(res.body(), "hello");
}

TEST_F(ServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), srv.port()));
  asio::write(stream, asio::buffer(std::string(
      "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::empty_body> interim;
  // The interim answer is read before any body byte is written. A server that waited for the body
  // first would leave both sides waiting for each other.
  bhttp::read(stream, buffer, interim);
  EXPECT_EQ(interim.result(), bhttp::status::continue_);

  asio::write(stream, asio::buffer(std::string("hello")));
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "5");
}

TEST_F(ServerTest, BodiesAreReadWholeWhetherTheyCameWithTheHeaderOrLater) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), srv.port()));
  // Two requests in one write: the first body is already buffered with its header, and the
  // request right behind it must be left intact.
  asio::write(stream, asio::buffer(std::string(
      "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world")));
  // One buffer serves all the reads on this connection, since both answers may arrive together and
  // the surplus of one read belongs to the next.
  beast::flat_buffer buffer;
  for (const char* size : {"3", "11"}) {
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), size);
  }
  // A body of which only a part came with the header.
  asio::write(stream, asio::buffer(std::string(
      "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nab")));
  // The pause gives the server time to read the header with just "ab". Should both parts arrive
  // together after all, the answer is still "6", so timing cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::write(stream, asio::buffer(std::string("cdef")));
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  EXPECT_EQ(res.body(), "6");
  EXPECT_EQ(handled.load(), 3);
}

ServerOptions listenOn(std::string address, std::string port) {
  // The port is text, which lets a case pass something that is not a number. One thread of each
  // kind is enough, as these servers are never sent a request.
  ServerOptions o;
  o.address = std::move(address);
  o.port = std::move(port);
  o.ioThreads = 1;
  o.workers = 1;
  return o;
}

TEST(ServerListen, FailuresNameTheirCause) {
  Router router;
  // Port 0 lets the system choose a free one, and port() tells which after start(). This server
  // stays alive to the end of the test so that its port remains taken.
  Server first(router, listenOn("127.0.0.1", "0"));
  first.start();
  std::string taken = std::to_string(first.port());

  struct Case {
    std::string address, port, cause;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "http", "invalid port \"http\""},
      {"127.0.0.1", "70000", "invalid port \"70000\""},
      {"no such host.invalid", "0", "invalid address \"no such host.invalid\""},
      {"127.0.0.1", taken, "Address already in use"},
  };
  for (const auto& c : cases) {
    // Constructed outside the try block, so a bad address or port must be reported by start() and
    // not by the constructor. 70000 is a number but lies above 65535, the highest port.
    Server s(router, listenOn(c.address, c.port));
    try {
      s.start();
      ADD_FAILURE() << c.address << ":" << c.port << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

class ServerConcurrency : public ::testing::TestWithParam<int> {};

TEST_P(ServerConcurrency, BlockingHandlersDoNotStallOtherRequests) {
  // The first request blocks in its handler until the second one has been handled: with as
  // many I/O threads as the parameter (1: the second must be run by a spare thread).
  std::mutex mu;
  // Declared before srv so that it is destroyed after it; the handlers hold references to these
  // variables and run on the server's threads.
  std::condition_variable cv;
  bool secondDone = false;
  test::RouterServer srv;
  srv.router.add("GET", "/wait", [&](Request&) {
    std::unique_lock lock(mu);
    // Waiting releases the mutex, which is what lets the /release handler set the flag. The time
    // limit turns a stalled server into a failed comparison with "timed out" instead of a test
    // that hangs.
    bool ok = cv.wait_for(lock, std::chrono::seconds(30), [&] { return secondDone; });
    return Response::bytes(200, "text/plain", ok ? "released" : "timed out");
  });
  srv.router.add("GET", "/release", [&](Request&) {
    {
      std::lock_guard lock(mu);
      secondDone = true;
    }
    cv.notify_all();
    return Response::bytes(200, "text/plain", "ok");
  });
  ServerOptions opts;
  opts.ioThreads = GetParam();
  opts.workers = 2;
  srv.start(opts);

  std::string first;
  std::thread t([&] { first = srv.client().get("/wait").body; });
  // Should this request be handled before /wait, the flag is already set and /wait returns at
  // once, so "released" is expected in either order.
  EXPECT_EQ(srv.client().get("/release").body, "ok");
  t.join();
  EXPECT_EQ(first, "released");
}

// With one I/O thread the blocked handler occupies the only one there is; with two, a second is
// free from the start.
INSTANTIATE_TEST_SUITE_P(IoThreads, ServerConcurrency, ::testing::Values(1, 2));

TEST(ServerWork, BlockingRoutesNeverHoldTheIoThread) {
  // Every worker and more are stuck in a blocking read; a quick read is still answered by the
  // one I/O thread (which would otherwise have grown into the stuck handlers).
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int stuck = 0;
  test::RouterServer srv;
  srv.router.add("GET", "/stuck", [&](Request&) {
    std::unique_lock lock(mu);
    // Counted under the mutex and announced at once, because the test thread waits on the same
    // condition variable for all workers to be stuck.
    ++stuck;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return Response::bytes(200, "text/plain", released ? "released" : "timed out");
  }, {}, kJsonBodyLimit, Work::Blocking);
  srv.router.add("GET", "/hello", [](Request&) { return Response::bytes(200, "text/plain", "hello"); });
  ServerOptions opts;
  opts.ioThreads = 1;
  opts.workers = 2;
  srv.start(opts);

  std::vector<std::thread> blocked;
  // Two clients more than workers: with 2 workers, 2 requests get stuck and 2 wait for a worker.
  // Each thread writes its own element, so the vector must not be resized while they run.
  std::vector<std::string> answers(opts.workers + 2);
  for (auto& a : answers) blocked.emplace_back([&] { a = srv.client().get("/stuck").body; });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stuck == opts.workers; }));
  }
  EXPECT_EQ(srv.client().get("/hello").body, "hello");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(stuck, opts.workers);  // the quick read came while they all were still stuck
    released = true;
  }
  cv.notify_all();
  // Once released is set, the requests that were still waiting for a worker run too and find the
  // condition met, so all four answers are "released".
  for (auto& t : blocked) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "released");
}

// A body handed out in small reads, failing once `failAt` bytes have gone.
class PieceSource : public BodySource {
 public:
  PieceSource(std::string data, std::size_t failAt) : data_(std::move(data)), failAt_(failAt) {}
  std::uint64_t length() const override { return data_.size(); }
  std::size_t read(char* buf, std::size_t len) override {
    // Checked before copying, and also at the very end: when failAt equals the data size, one more
    // read after the last byte throws. The sender must therefore stop at length() and not probe
    // for an end. With failAt at 5000, five full reads of 1000 bytes succeed and the sixth throws.
    if (pos_ >= failAt_) throw std::runtime_error("source broke");
    const std::size_t n = std::min({len, data_.size() - pos_, std::size_t(1000)});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t failAt_, pos_ = 0;
};

// Bytes of an open file from `offset`: sent with sendfile.
class FileSpanSource : public BodySource {
 public:
  // Takes ownership of the descriptor and closes it on destruction, so a caller that still needs
  // its own has to pass a duplicate.
  FileSpanSource(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileSpanSource() override { ::close(fd_); }
  std::uint64_t length() const override { return length_; }
  int fileDescriptor() const override { return fd_; }
  std::uint64_t fileOffset() const override { return offset_; }
  // Throwing here proves the route taken: if the server read the source instead of using its
  // descriptor, the test would fail.
  std::size_t read(char*, std::size_t) override { throw std::logic_error("a file is sent, not read"); }

 private:
  int fd_;
  std::uint64_t offset_, length_;
};

TEST(ServerStream, SourcesAreSentWholeHeadSendsNoneAndAFailureCutsTheConnection) {
  std::string data(300000, '\0');
  // The pattern repeats every 251 bytes, which divides neither the 1000-byte pieces nor a
  // power-of-two buffer, so a lost, repeated or shifted block shows up as a difference.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  char path[] = "/tmp/wl-stream-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  // The name is already gone, so the data lives on only through open descriptors and nothing is
  // left behind if the test stops early.
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));

  test::RouterServer srv;
  // The factory is called once per request, since a source keeps its position and can be sent only
  // once.
  auto streamed = [](std::function<std::shared_ptr<BodySource>()> make) {
    return [make](Request&) {
      Response res;
      res.setHeader("Content-Type", "application/octet-stream");
      res.source = make();
      return res;
    };
  };
  srv.router.add("GET", "/pieces", streamed([&] { return std::make_shared<PieceSource>(data, data.size()); }));
  // A duplicate shares the file position, which the write above left at the end of the data. The
  // right bytes are sent only if the sender starts from fileOffset(), here 5.
  srv.router.add("GET", "/file", streamed([&] { return std::make_shared<FileSpanSource>(::dup(fd), 5, 200000); }));
  srv.router.add("GET", "/broken", streamed([&] { return std::make_shared<PieceSource>(data, 5000); }));
  srv.start();

  struct Case {
    std::string method, path;
    std::string body;
    std::string length;
  };
  const Case cases[] = {
      {"GET", "/pieces", data, std::to_string(data.size())},
      {"HEAD", "/pieces", "", std::to_string(data.size())},
      {"GET", "/file", data.substr(5, 200000), "200000"},
      {"HEAD", "/file", "", "200000"},
  };
  auto client = srv.client();  // one kept-alive connection: each answer ends where announced
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    test::HttpResult res;
    ASSERT_NO_THROW(res = client.request(c.method, c.path));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Length"), c.length);
    // Compares with == inside EXPECT_TRUE so that a mismatch prints the size rather than 300000
    // bytes of binary data.
    EXPECT_TRUE(res.body == c.body) << res.body.size() << " bytes";
  }
  EXPECT_EQ(client.connectionsOpened(), 1);

  test::RawConnection raw(srv.port());
  ASSERT_TRUE(raw.send("GET /broken HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto res = raw.readResponse();
  // The status line has gone out before the source fails, so the error can no longer become a 500.
  // Ending the connection short of the announced length is how the client learns of it.
  EXPECT_EQ(res.status, 200);
  EXPECT_LT(res.body.size(), data.size());  // cut short, and the connection is over
  EXPECT_TRUE(raw.waitClosed());
  ::close(fd);
}

TEST(ServerHeaders, EveryAnswerForbidsSniffingAndCrossOriginReferrers) {
  test::RouterServer srv;
  srv.router.add("GET", "/hello", [](Request&) { return Response::bytes(200, "text/plain", "hello"); });
  srv.router.add("GET", "/own", [](Request&) {
    Response res = Response::bytes(200, "text/plain", "own");
    res.setHeader("Referrer-Policy", "no-referrer");
    return res;
  });
  srv.start();
  struct Case {
    std::string request;
    int status;
    std::string referrerPolicy;
  };
  // The answers come from different places: a handler, the router's 404, and refusals of requests
  // whose transfer coding or syntax the server does not accept. The two headers must be on all of
  // them.
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 200, "same-origin"},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, "same-origin"},
      {"GET /own HTTP/1.1\r\nHost: x\r\n\r\n", 200, "no-referrer"},  // a handler's own wins
      {"GET /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501, "same-origin"},
      {"NOT HTTP\r\n\r\n", 400, "same-origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A new connection for each case keeps a refused request from influencing the next one.
    test::RawConnection raw(srv.port());
    ASSERT_TRUE(raw.send(c.request));
    const auto res = raw.readResponse();
    EXPECT_EQ(res.status, c.status);
    EXPECT_TRUE(res.hasHeader("\r\nX-Content-Type-Options: nosniff")) << res.head;
    EXPECT_TRUE(res.hasHeader("\r\nReferrer-Policy: " + c.referrerPolicy)) << res.head;
  }
}

}  // namespace
}  // namespace wl::http
