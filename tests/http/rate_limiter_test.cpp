/*
 * Limits requests per client address and checks this at three levels: over HTTP through a real
 * server, by calling the middleware directly with a chosen clientIp, and on the bare window
 * counter. The mapping from address to counting key is tested on its own and then through its
 * effect on the middleware. The counter takes the current time as an argument, so the tests move
 * through whole windows without sleeping.
 */
#include "http/rate_limiter.hpp"

#include <gtest/gtest.h>

#include "http/client_address.hpp"
#include "http/error_handler.hpp"
#include "http/http_error.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

using Clock = FixedWindowLimiter::Clock;

TEST(RateLimiter, EleventhRequestFromOneAddressIsRefused) {
  test::LogCapture quiet;
  test::RouterServer srv;
  srv.router.add("POST", "/api/pair", [](Request&) { return Response::json(201, boost::json::object{}); },
                 {rateLimit(10, std::chrono::seconds(60))});
  srv.start();
  auto client = srv.client();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(client.post("/api/pair", "{}").status, 201) << i;
  auto refused = client.post("/api/pair", "{}");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"too many requests","code":"HTTP_429"})");
  // stoi throws if the header is missing or not a number, which also fails the test. The wait
  // can't exceed the 60-second window, and it must be at least 1 so that a client is never told to
  // retry at once.
  int retryAfter = std::stoi(refused.header("Retry-After"));
  EXPECT_GE(retryAfter, 1);
  EXPECT_LE(retryAfter, 60);
}

// IPv6 spellings are normalised before the cut to /64: upper case is lowered and a zone such as
// "%1" is dropped. Text that is not an address comes back unchanged, even when empty.
TEST(RateLimiter, KeysIPv6ByItsSlash64AndMappedIPv4AsIPv4) {
  const struct {
    const char* ip;
    const char* key;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%1", "fe80::/64"},
      {"::1", "::/64"},
      {"unknown", "unknown"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(limiterKey(c.ip), c.key) << c.ip;
}

TEST(RateLimiter, AddressesOfOneIPv6Slash64ShareALimit) {
  Middleware limit = rateLimit(10, std::chrono::seconds(60));
  // No server is there to turn a refusal into an answer, so the HttpError is caught here and both
  // outcomes become a status.
  auto from = [&](const std::string& ip) {
    Request req;
    req.clientIp = ip;
    try {
      return limit(req, [](Request&) { return Response::noContent(); }).status;
    } catch (const HttpError& e) {
      return e.status;
    }
  };
  // Ten different addresses, ::1 to ::10, are used once each, so the limit can be reached only if
  // they share one count.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(from("2001:db8:1:2::" + std::to_string(i + 1)), 204) << i;
  EXPECT_EQ(from("2001:db8:1:2:ffff::1"), 429);  // another address of the same /64
  EXPECT_EQ(from("2001:db8:1:3::1"), 204);       // the next /64 is someone else
}

TEST(RateLimiter, WindowsAreFixedPerKeyAndPruned) {
  FixedWindowLimiter limiter(2, std::chrono::seconds(60));
  Clock::time_point t0 = Clock::now();
  using std::chrono::seconds;

  EXPECT_TRUE(limiter.allow("a", t0));
  EXPECT_TRUE(limiter.allow("a", t0 + seconds(30)));
  std::chrono::seconds retry{};
  EXPECT_FALSE(limiter.allow("a", t0 + seconds(45), &retry));
  EXPECT_EQ(retry, seconds(15));  // the window opened at t0, not at the last request
  EXPECT_TRUE(limiter.allow("b", t0 + seconds(45)));  // other addresses have their own count
  // The end of the window belongs to the next one: exactly 60 seconds after t0 the count starts
  // again.
  EXPECT_TRUE(limiter.allow("a", t0 + seconds(60)));  // a new window
  EXPECT_EQ(limiter.trackedKeys(), 2u);

  // Once their windows have ended, idle keys are forgotten.
  EXPECT_TRUE(limiter.allow("c", t0 + seconds(200)));
  // The second window of "a" ended at 120 s and that of "b" at 105 s, so at 200 s just "c" is
  // left.
  EXPECT_EQ(limiter.trackedKeys(), 1u);
}

// Four threads make 1600 attempts on one key at one fixed time. A lost update in the counter would
// admit more than 1000.
TEST(RateLimiter, IsSafeUnderConcurrentUse) {
  FixedWindowLimiter limiter(1000, std::chrono::seconds(60));
  Clock::time_point t0 = Clock::now();
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        if (limiter.allow("same", t0)) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, 1000);
}

}  // namespace
}  // namespace wl::http
