// The request path under hostile or heavy use: bodies read only for accepted requests, each
// route's body limit, large bodies in unlinked files, time-outs, transfer codings,
// absolute-form targets and log lines that stay valid JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http/middleware.hpp"
#include "http/server.hpp"
#include "raw_connection.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawConnection;

constexpr std::uint64_t kHundredMB = 100'000'000;

// Descriptors of this process that point at a temporary body file.
int openBodyFiles() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().find(".request-body-") != std::string::npos) ++n;
  }
  return n;
}

class RequestPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "wl-bodies-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tempDir = tmpl;

    // A stand-in for the /api authentication middleware.
    auto auth = [](Request& req, const Next& next) {
      if (req.header("Authorization") != "Bearer ok") {
        return Response::error(401, "invalid device token", "UNAUTHORIZED");
      }
      return next(req);
    };
    auto describe = [this](Request& req) {
      ++handled;
      // What the handler sees: size, where the body is, and what lies in the temp dir.
      std::size_t files = std::distance(fs::directory_iterator(tempDir), fs::directory_iterator());
      return Response::bytes(200, "text/plain",
                             std::to_string(req.body.size()) + (req.body.inMemory() ? " memory " : " file ") +
                                 std::to_string(files));
    };
    srv.router.use(recoverMiddleware());
    srv.router.use(requestLogger());
    srv.router.add("GET", "/health", [](Request&) { return Response::bytes(200, "text/plain", "ok"); });
    srv.router.add("POST", "/pair", describe, {}, kSmallBodyLimit);
    Group api = srv.router.group("/api", {auth});
    api.post("/json", describe);
    api.post("/upload", describe, {}, kUploadBodyLimit);
    api.get("/big", [](Request&) { return Response::bytes(200, "text/plain", std::string(16 << 20, 'b')); });
    configure(opts);
    opts.tempDir = tempDir.string();
    srv.start(opts);
  }
  void TearDown() override { fs::remove_all(tempDir); }
  virtual void configure(ServerOptions&) {}

  test::HttpResult post(const std::string& path, const std::string& body, bool authorized = true) {
    auto c = srv.client();
    test::HeaderList h = {{"Content-Type", "application/octet-stream"}};
    if (authorized) h.emplace_back("Authorization", "Bearer ok");
    return c.post(path, body, h);
  }

  test::LogCapture logs;
  fs::path tempDir;
  ServerOptions opts;
  test::RouterServer srv;
  std::atomic<int> handled{0};
};

TEST_F(RequestPathTest, UnauthenticatedBodyIsRefusedWithoutBeingRead) {
  for (bool expectContinue : {false, true}) {
    RawConnection conn(srv.port());
    std::string head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                       std::to_string(kHundredMB) + "\r\n";
    if (expectContinue) head += "Expect: 100-continue\r\n";
    ASSERT_TRUE(conn.send(head + "\r\n" + std::string(64 << 10, 'x')));

    // The refusal comes first, never an interim 100 Continue.
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, 401) << res.head;
    EXPECT_TRUE(res.hasHeader("Connection: close")) << res.head;
    EXPECT_NE(res.body.find("invalid device token"), std::string::npos);

    // The rest of the body is not taken in: the server stops reading and closes.
    std::uint64_t sent = conn.sendFiller(kHundredMB);
    EXPECT_LT(sent, kHundredMB / 4) << "the server read on after refusing";
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(srv.client().get("/health").status, 200);
}

TEST_F(RequestPathTest, EachRouteHasItsBodyLimit) {
  struct Case {
    std::string path;
    std::uint64_t size;
    int status;
  };
  const std::vector<Case> cases = {
      {"/pair", kSmallBodyLimit, 200},
      {"/pair", kSmallBodyLimit + 1, 413},
      {"/api/json", kJsonBodyLimit, 200},
      {"/api/json", kJsonBodyLimit + 1, 413},
      {"/api/upload", kJsonBodyLimit + 1, 200},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    auto res = post(c.path, std::string(c.size, 'x'));
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.size;
    if (c.status == 413) {
      EXPECT_EQ(res.body, R"({"error":"request entity too large","code":"HTTP_413"})");
    } else {
      ++accepted;
      EXPECT_EQ(res.body.substr(0, res.body.find(' ')), std::to_string(c.size));
    }
  }
  EXPECT_EQ(handled, accepted);

  // A chunked body has no length to judge up front; it is refused once it grows too large.
  RawConnection conn(srv.port());
  std::string chunk(kSmallBodyLimit, 'x');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  conn.send("POST /pair HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
            chunk + "\r\n1\r\ny\r\n0\r\n\r\n");
  EXPECT_EQ(conn.readResponse().status, 413);
  EXPECT_EQ(handled, accepted);
}

TEST_F(RequestPathTest, LargeBodiesGoToAnUnlinkedFileThatCloses) {
  std::string small(kMemoryBodyBytes, 's');
  EXPECT_EQ(post("/api/upload", small).body, std::to_string(small.size()) + " memory 0");

  // In a file, yet never visible in the directory, not even while the handler runs.
  std::string large((3 << 20) + 5, 'l');
  EXPECT_EQ(post("/api/upload", large).body, std::to_string(large.size()) + " file 0");
  EXPECT_TRUE(fs::is_empty(tempDir));
  // The file is closed once the request is over (the connection may still be open).
  for (int i = 0; i < 200 && openBodyFiles() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(openBodyFiles(), 0);

  // A chunked body of unknown length moves to a file when it grows past the threshold.
  RawConnection conn(srv.port());
  std::string body = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) body += "80000\r\n" + std::string(0x80000, 'c') + "\r\n";
  body += "0\r\n\r\n";
  ASSERT_TRUE(conn.send(body));
  auto res = conn.readResponse();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::to_string(3 * 0x80000) + " file 0");
}

TEST_F(RequestPathTest, TransferCodingsOtherThanChunkedAre501) {
  struct Case {
    std::string coding;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip, chunked", 501},
      {"gzip", 501},
      {"identity", 501},
      {"Chunked", 200},
  };
  for (const auto& c : cases) {
    RawConnection conn(srv.port());
    conn.send("POST /api/json HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nTransfer-Encoding: " +
              c.coding + "\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, c.status) << c.coding;
    if (c.status == 501) {
      EXPECT_EQ(res.body, R"({"error":"transfer coding not implemented","code":"HTTP_501"})");
      EXPECT_TRUE(res.hasHeader("Connection: close"));
    } else {
      EXPECT_EQ(res.body, "5 memory 0");
    }
  }
  EXPECT_EQ(handled, 1);
}

TEST_F(RequestPathTest, AbsoluteFormTargetsRouteByTheirPath) {
  for (std::string target : {"http://example.com:8080/health", "HTTP://example.com/health?x=1"}) {
    RawConnection conn(srv.port());
    conn.send("GET " + target + " HTTP/1.1\r\nHost: example.com\r\n\r\n");
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.body, "ok");
  }
  auto lines = logs.withMsg("request");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("path"), "/health");
}

TEST_F(RequestPathTest, LogLinesStayValidJsonForRawBytesInThePath) {
  RawConnection conn(srv.port());
  conn.send("GET /caf%FF%C3/x\xFE HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.readResponse().status, 404);
  // withMsg parses every captured line; invalid UTF-8 would fail to parse.
  auto lines = logs.withMsg("request");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("path"), "/caf\xEF\xBF\xBD\xEF\xBF\xBD/x\xEF\xBF\xBD");
  ASSERT_EQ(logs.withMsg("request error").size(), 1u);
}

// Short time-outs so the tests see them act.
class RequestTimeoutTest : public RequestPathTest {
 protected:
  void configure(ServerOptions& o) override {
    o.headerTimeout = 500ms;
    o.idleTimeout = 500ms;
    o.transferWindow = 1s;
    o.transferMinBytes = 10000;  // 10 KB/s
  }
};

TEST_F(RequestTimeoutTest, IdleAndSlowConnectionsAreClosed) {
  {  // never sends anything
    RawConnection conn(srv.port());
    EXPECT_TRUE(conn.waitClosed());
  }
  {  // a header that trickles in, byte by byte, for longer than the header time-out
    RawConnection conn(srv.port());
    conn.send("GET /health HTTP/1.1\r\nX-Slow: ");
    for (int i = 0; i < 60 && conn.send("a"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(conn.waitClosed(2000));
  }
  {  // kept alive after an answer, then idle
    RawConnection conn(srv.port());
    conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.readResponse().status, 200);
    EXPECT_TRUE(conn.waitClosed());
  }
  {  // an accepted body below the minimum rate
    RawConnection conn(srv.port());
    conn.send("POST /api/json HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nContent-Length: 10000\r\n\r\n");
    for (int i = 0; i < 60 && conn.send(std::string(10, 'x')); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(conn.waitClosed(2000));
    for (int i = 0; i < 100 && logs.withMsg("request error").empty(); ++i) std::this_thread::sleep_for(10ms);
    auto errors = logs.withMsg("request error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("status"), 408);
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(RequestTimeoutTest, LongTransfersAtASoundRateAreNotCut) {
  // An upload that takes several windows and header time-outs, at a steady 400 KB/s.
  RawConnection conn(srv.port());
  const int pieces = 50;
  const std::string piece(20000, 'u');
  conn.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nContent-Length: " +
            std::to_string(pieces * piece.size()) + "\r\n\r\n");
  for (int i = 0; i < pieces; ++i) {
    ASSERT_TRUE(conn.send(piece)) << "cut after " << i << " pieces";
    std::this_thread::sleep_for(50ms);
  }
  auto res = conn.readResponse();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::to_string(pieces * piece.size()) + " memory 0");

  // A download read steadily is delivered whole; one the client stops reading is cut.
  RawConnection reader(srv.port());
  reader.send("GET /api/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\n\r\n");
  EXPECT_EQ(reader.readResponse().body.size(), 16u << 20);

  RawConnection stalled(srv.port(), 64 << 10);
  stalled.send("GET /api/big HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\n\r\n");
  std::this_thread::sleep_for(3s);
  EXPECT_LT(stalled.drain(), 16u << 20);
}

}  // namespace
}  // namespace wl::http
