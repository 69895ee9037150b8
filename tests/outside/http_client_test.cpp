/*
 * Drives fetch() over real loopback sockets and checks answers, redirects, limits and error kinds.
 * OutsideClient starts a router server with a few small routes, tests point a Request at it, and
 * failures arrive as a thrown Error whose kind is compared. OutsideProxy adds ProxyStandIn, a
 * hand-written server on its own thread that logs request lines under a mutex, so a test can tell
 * which URLs were asked for through the proxy. Proxy settings outlive a single request, so that
 * fixture undoes them in TearDown.
 */
#include "outside/http_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "support/router_server.hpp"

namespace wl::outside {
namespace {

class OutsideClient : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.router.add("POST", "/echo", [](http::Request& r) {
      // The comma operator runs readBody first, with a limit of 1 MiB, and only then copies r.body
      // into the answer. Swapping the two would echo a body that has not been read yet.
      http::Response res = http::Response::bytes(201, "text/plain", (r.readBody(1 << 20), std::string(r.body)));
      res.setHeader("X-Seen-Auth", std::string(r.header("Authorization")));
      return res;
    });
    srv.router.add("GET", "/hop/:n", [this](http::Request& r) {
      // Counts down through redirects: /hop/3 leads to /hop/2, /hop/1 and then /hop/0, which
      // answers 200 "landed". So /hop/n costs exactly n redirects.
      const int n = std::stoi(r.param("n"));
      http::Response res = http::Response::bytes(n == 0 ? 200 : 302, "text/plain", n == 0 ? "landed" : "");
      if (n > 0) res.setHeader("Location", base() + "/hop/" + std::to_string(n - 1));
      return res;
    });
    srv.router.add("GET", "/big", [](http::Request&) {
      return http::Response::bytes(200, "application/octet-stream", std::string(64 * 1024, 'x'));
    });
    srv.router.add("GET", "/slow", [](http::Request&) {
      // Has to outlast the 200 ms time-out used in FailuresCarryTheirKind by a wide margin.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return http::Response::bytes(200, "text/plain", "late");
    });
    // Tests build their URLs from srv.port() through base(), so the server is started here, after
    // the routes are in place. The hop route calls base() only while serving a request, when the
    // port is known.
    srv.start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(srv.port()); }
  test::RouterServer srv;
};

TEST_F(OutsideClient, SendsBodyAndHeadersAndReadsTheAnswer) {
  Request req;
  req.method = "POST";
  req.url = base() + "/echo";
  req.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "text/plain"}};
  req.body = "hello";
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "hello");
  EXPECT_EQ(res.header("x-seen-auth"), "Bearer abc");
  EXPECT_EQ(res.contentType(), "text/plain");
}

TEST_F(OutsideClient, StreamedUploadArrivesWhole) {
  // Larger than one read buffer is likely to be, so the reader is called repeatedly, yet below the
  // 1 MiB limit of /echo.
  const std::string payload(300 * 1024, 'p');
  std::size_t pos = 0;
  Request req;
  req.method = "POST";
  req.url = base() + "/echo";
  req.bodyLength = static_cast<std::int64_t>(payload.size());
  req.bodyReader = [&](char* buf, std::size_t len) {
    // Hands out the smaller of the room offered and the bytes left. Once pos reaches the end this
    // gives 0, and the length announced in bodyLength has been met.
    const std::size_t n = std::min(len, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, n);
    pos += n;
    return n;
  };
  std::string streamed;
  // Returning true lets the transfer go on. With onData set the answer goes to the callback alone,
  // which is why res.body is expected to be empty below.
  req.onData = [&](std::string_view chunk) { streamed += chunk; return true; };
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(streamed, payload);
}

TEST_F(OutsideClient, RedirectsFollowUpToTheCap) {
  Request req;
  req.url = base() + "/hop/3";
  EXPECT_EQ(fetch(req).status, 302) << "no following unless asked";
  // A cap of three is just enough for /hop/3. The cap of two further down stops one hop short and
  // must throw instead of handing back the last 302.
  req.maxRedirects = 3;
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "landed");
  EXPECT_EQ(res.finalUrl, base() + "/hop/0");
  req.maxRedirects = 2;
  try {
    fetch(req);
    FAIL() << "expected too many redirects";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::TooManyRedirects);
  }
}

TEST_F(OutsideClient, FailuresCarryTheirKind) {
  struct Case {
    const char* name;
    Request req;
    Error::Kind want;
  };
  Request big;
  big.url = base() + "/big";
  // /big sends 65536 bytes, far over this cap.
  big.maxBodyBytes = 1000;
  Request slow;
  slow.url = base() + "/slow";
  slow.timeout = std::chrono::milliseconds(200);
  Request privateAddr;
  privateAddr.url = base() + "/big";
  // Same route as the body cap case but without a cap, so the loopback address alone causes the
  // refusal.
  privateAddr.refusePrivateAddresses = true;
  Request cancelled;
  cancelled.url = base() + "/slow";
  // Says yes the first time it is asked, so the case ends as Cancelled without waiting for the
  // slow route.
  cancelled.cancelled = [] { return true; };
  Request refusedPort;
  // Relies on nothing listening on port 1 of the loopback address, so the connection attempt
  // fails.
  refusedPort.url = "http://127.0.0.1:1/";
  Request badScheme;
  badScheme.url = "file:///etc/passwd";
  const Case cases[] = {
      {"body cap", big, Error::Kind::TooLarge},
      {"time-out", slow, Error::Kind::Timeout},
      {"loopback refused", privateAddr, Error::Kind::Refused},
      {"cancelled", cancelled, Error::Kind::Cancelled},
      {"connection refused", refusedPort, Error::Kind::Transport},
      {"scheme", badScheme, Error::Kind::Transport},
  };
  for (const auto& c : cases) {
    try {
      fetch(c.req);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.want) << c.name << ": " << e.what();
    }
  }
}

TEST(PrivateAddress, Classification) {
  const std::pair<const char*, bool> cases[] = {
      // v4: each refused range with the addresses just inside and just outside it
      {"0.0.0.0", true},          {"0.255.255.255", true},   {"1.0.0.0", false},
      {"9.255.255.255", false},   {"10.0.0.0", true},        {"10.255.255.255", true},   {"11.0.0.0", false},
      {"100.63.255.255", false},  {"100.64.0.0", true},      {"100.127.255.255", true},  {"100.128.0.0", false},
      {"126.255.255.255", false}, {"127.0.0.1", true},       {"127.255.255.255", true},  {"128.0.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true},     {"169.254.169.254", true},  {"169.255.0.0", false},
      {"172.15.255.255", false},  {"172.16.0.0", true},      {"172.31.255.255", true},   {"172.32.0.0", false},
      {"191.255.255.255", false}, {"192.0.0.0", true},       {"192.0.0.255", true},      {"192.0.1.0", false},
      {"192.167.255.255", false}, {"192.168.0.0", true},     {"192.168.255.255", true},  {"192.169.0.0", false},
      {"198.17.255.255", false},  {"198.18.0.0", true},      {"198.19.255.255", true},   {"198.20.0.0", false},
      {"223.255.255.255", false}, {"224.0.0.0", true},       {"255.255.255.255", true},  {"8.8.8.8", false},
      // v6
      {"::", true},               {"::1", true},             {"::127.0.0.1", true},      {"::8.8.8.8", true},
      {"::1:0:0:0", false},       {"fe80::1", true},         {"febf:ffff::1", true},     {"fec0::", true},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},     {"fe7f:ffff::1", false},
      {"fc00::", true},           {"fdff:ffff::1", true},    {"fbff:ffff::1", false},    {"ff02::1", true},
      {"64:ff9b::", true},        {"64:ff9b::808:808", true}, {"64:ff9b::ffff:ffff", true},
      {"64:ff9b::1:0:0", false},  {"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},   {"2002::", true},
      {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},    {"2003::", false},
      {"2001:4860:4860::8888", false},
      // v4-mapped forms follow the v4 rules
      {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true}, {"::ffff:100.64.0.1", true},
      {"::ffff:169.254.169.254", true}, {"::ffff:192.0.0.8", true}, {"::ffff:198.18.0.1", true},
      {"::ffff:192.168.1.1", true}, {"::ffff:0.0.0.0", true}, {"::ffff:7f00:1", true},
      {"::ffff:100.128.0.0", false}, {"::ffff:8.8.8.8", false},
      {"not-an-address", true},   {"", true},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(isPrivateAddress(addr), want) << addr;
}

// A stand-in proxy on loopback: records each request's first line and answers what `reply`
// returns for it, one request per connection.
class ProxyStandIn {
 public:
  explicit ProxyStandIn(std::function<std::string(const std::string& requestLine)> reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port was left at zero, so the kernel picks a free port on bind, and getsockname reads it
    // back into the same struct for url().
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("proxy stand-in could not listen");
    }
    port_ = ntohs(a.sin_port);
    // Started last, when the socket listens and the port is known, because serve() uses the
    // members at once from the other thread.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown makes the blocked accept fail, which ends serve(), then join waits
  // for the thread, and only then is the descriptor closed. Closing first could let the number be
  // reused while the thread still accepts on it.
  ~ProxyStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can compare it while the thread goes on
  // serving.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      ssize_t n;
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0) head.append(buf, n);
      const std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mu_);
        // Logged before the answer is sent, so a test whose fetch() has returned is sure to find
        // its request in the list.
        requests_.push_back(line);
      }
      const std::string answer = reply_(line);
      (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::function<std::string(const std::string&)> reply_;
  int fd_ = -1;
  unsigned short port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Each line in extraHeaders must bring its own line end, as the Content-Length header follows
// directly. The length is counted from the body, and Connection: close matches the single request
// served per connection.
std::string plainAnswer(const std::string& status, const std::string& extraHeaders, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Sets the proxy environment variables (and clears the exceptions) for one test; restores the
// client's settings and the environment afterwards.
class OutsideProxy : public OutsideClient {
 protected:
  void SetUp() override {
    // The base fixture comes first so that the origin server is up. The proxy is a member and
    // already listens by the time SetUp runs, so its URL is valid here.
    OutsideClient::SetUp();
    for (const char* name : kProxyVars) setenv(name, proxy.url().c_str(), 1);
    for (const char* name : kNoProxyVars) unsetenv(name);
  }
  void TearDown() override {
    configureClient({});
    for (const char* name : kProxyVars) unsetenv(name);
  }
  static constexpr const char* kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                               "all_proxy", "ALL_PROXY"};
  static constexpr const char* kNoProxyVars[] = {"no_proxy", "NO_PROXY"};
  // A scripted chain: /start redirects with a relative Location to /next on the same host, and
  // /next redirects to a private address. Other request lines get 200 "proxied", a body the origin
  // server never sends.
  ProxyStandIn proxy{[](const std::string& line) {
    if (line == "GET http://8.8.8.8/start HTTP/1.1") return plainAnswer("302 Found", "Location: /next\r\n", "");
    if (line == "GET http://8.8.8.8/next HTTP/1.1") return plainAnswer("302 Found", "Location: http://10.0.0.1/admin\r\n", "");
    return plainAnswer("200 OK", "", "proxied");
  }};
};

TEST_F(OutsideProxy, EnvironmentVariablesLeadNowhere) {
  configureClient({});
  Request req;
  req.url = base() + "/hop/0";
  // "landed" can only come from the origin server, and the empty log confirms that the variables
  // set in SetUp were not used.
  EXPECT_EQ(fetch(req).body, "landed");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(OutsideProxy, TheConfiguredProxyCarriesEveryCallAndHopsAreJudgedByName) {
  configureClient({proxy.url()});
  Request req;
  req.url = base() + "/hop/0";
  EXPECT_EQ(fetch(req).body, "proxied");
  // A plain HTTP proxy gets the full URL in the request line, so the log shows the target as well
  // as the path.
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"GET " + base() + "/hop/0 HTTP/1.1"});

  // The guard cannot see the target's socket through a proxy: a private target is refused by
  // name, and so is a redirect into the private network, before the proxy is asked for it.
  req.refusePrivateAddresses = true;
  req.maxRedirects = 5;
  req.url = base() + "/hop/0";
  // Copied after the guard and the redirect cap were set, so both requests carry them.
  Request viaRedirect = req;
  viaRedirect.url = "http://8.8.8.8/start";
  for (const Request& r : {req, viaRedirect}) {
    try {
      fetch(r);
      ADD_FAILURE() << r.url << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Refused) << r.url << ": " << e.what();
    }
  }
  EXPECT_EQ(proxy.requests(), (std::vector<std::string>{"GET " + base() + "/hop/0 HTTP/1.1",
                                                        "GET http://8.8.8.8/start HTTP/1.1",
                                                        "GET http://8.8.8.8/next HTTP/1.1"}));
}

TEST_F(OutsideClient, ARefusedOptionIsNamed) {
  Request req;
  req.url = "http://example.invalid/" + std::string(8000000, 'a');  // beyond libcurl's input limit
  try {
    fetch(req);
    FAIL() << "expected a set-up error";
  } catch (const Error& e) {
    // The option is rejected before a transfer starts, so the host name is never looked up. The
    // message has to name the option that failed.
    EXPECT_EQ(e.kind(), Error::Kind::Setup);
    EXPECT_NE(std::string(e.what()).find("CURLOPT_URL"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace wl::outside
