// The global middleware and the error handler, through a real server.
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http/http_error.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

// Keys come back in insertion order, because boost::json::object keeps it. Comparing the result
// with a vector therefore checks the order of a log line's fields as well as their presence.
std::vector<std::string> keysOf(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

// Gives each test its own running server, with one route per way a handler can end: a normal
// answer, an HttpError, a standard exception, a thrown value of another type, and a group that may
// refuse before its handler runs. `logs` is declared before `srv`, so capturing starts before the
// server exists and ends after it is destroyed.
class MiddlewareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Router& r = srv.router;
    r.use(recoverMiddleware());
    r.use(requestLogger());
    r.use(cors());
    r.add("GET", "/health", [](Request&) { return Response::json(boost::json::object{{"status", "ok"}}); });
    r.add("GET", "/created", [](Request&) { return Response::json(201, boost::json::object{}); });
    // An HttpError carries its own status and message, and both are expected to reach the client.
    r.add("GET", "/trip", [](Request&) -> Response { throw HttpError(404, "trip not found"); });
    r.add("GET", "/db", [](Request&) -> Response { throw std::runtime_error("sqlite: disk I/O error"); });
    // Neither an int nor the std::string below derives from std::exception, so a handler for
    // std::exception alone would miss both. The string's text is still expected in the log, while
    // the int is logged as "unknown error".
    r.add("GET", "/int", [](Request&) -> Response { throw 42; });
    r.add("GET", "/text", [](Request&) -> Response { throw std::string("plain fault"); });
    r.add("GET", "/wrapped", [](Request&) -> Response {
      try {
        throw std::runtime_error("database is locked");
      } catch (...) {
        // Called inside the catch block, while the runtime_error is still the current exception.
        // The test expects that exception's text as the logged cause and the message given here as
        // the client's error.
        failWith(500, "failed to create place");
      }
    });
    r.add("GET", "/coded", [](Request&) -> Response {
      // The third argument is the cause, expected in the log but not in the body. withCode
      // replaces the default "HTTP_500" in the answer.
      throw HttpError(500, "failed to create slot", "constraint failed").withCode("CREATE_FAILED");
    });
    // Refuses by returning a response without calling next, so nothing is thrown. Any non-empty
    // Authorization value gets through, which is why "Bearer t" is enough in the preflight test.
    auto api = r.group("/api", {[](Request& req, const Next& next) {
      if (req.header("Authorization").empty()) return Response::error(401, "not logged in", "UNAUTHORIZED");
      return next(req);
    }});
    api.get("/me", [](Request&) { return Response::json(boost::json::object{{"id", "u1"}}); });
    srv.start();
  }

  test::LogCapture logs;
  test::RouterServer srv;
};

// Sends one request per failing route and compares what the client receives with what is logged.
// For /db the client sees "internal server error" while the log has "sqlite: disk I/O error", so
// internal details stay on the server.
TEST_F(MiddlewareTest, FailuresAreRenderedAndLogged) {
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string loggedError;
    std::string loggedCause;
  };
  // Rows that leave out the last field get an empty loggedCause, which means the log line must
  // have no "cause" key at all.
  const std::vector<Case> cases = {
      {"/trip", 404, R"({"error":"trip not found","code":"HTTP_404"})", "trip not found"},
      {"/db", 500, R"({"error":"internal server error","code":"HTTP_500"})", "sqlite: disk I/O error"},
      {"/int", 500, R"({"error":"internal server error","code":"HTTP_500"})", "unknown error"},
      {"/text", 500, R"({"error":"internal server error","code":"HTTP_500"})", "plain fault"},
      {"/nowhere", 404, R"({"error":"not found","code":"HTTP_404"})", "not found"},
      {"/wrapped", 500, R"({"error":"failed to create place","code":"HTTP_500"})", "failed to create place",
       "database is locked"},
      {"/coded", 500, R"({"error":"failed to create slot","code":"CREATE_FAILED"})", "failed to create slot",
       "constraint failed"},
  };
  auto client = srv.client();
  for (const auto& c : cases) {
    // Drops the previous case's lines, so the counts of one below refer to this request alone.
    logs.clear();
    auto res = client.get(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.header("Content-Type"), "application/json") << c.target;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*") << "CORS headers survive errors";

    auto errors = logs.withMsg("request error");
    // An ASSERT, since errors[0] is read right after and would be out of range on an empty result.
    ASSERT_EQ(errors.size(), 1u) << c.target;
    std::vector<std::string> keys{"time", "level", "msg", "method", "path", "status", "error"};
    if (!c.loggedCause.empty()) keys.push_back("cause");
    EXPECT_EQ(keysOf(errors[0]), keys) << c.target;
    if (!c.loggedCause.empty()) EXPECT_EQ(errors[0].at("cause"), c.loggedCause.c_str());
    EXPECT_EQ(errors[0].at("level"), "ERROR");
    EXPECT_EQ(errors[0].at("status"), c.status);
    EXPECT_EQ(errors[0].at("error"), c.loggedError.c_str());

    // The request line records the status that was really sent.
    auto requests = logs.withMsg("request");
    // One line is expected although the same request also logged "request error", so withMsg has
    // to match the whole message and not just its beginning.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("status"), c.status) << c.target;
  }
  // A fault ends neither the connection's server nor the process.
  EXPECT_EQ(client.get("/health").status, 200);
}

TEST_F(MiddlewareTest, EveryRequestGivesOneRequestLine) {
  auto client = srv.client();
  // The query string is there to show that the logged path leaves it out: "/created?x=1" is logged
  // as "/created".
  ASSERT_EQ(client.get("/created?x=1").status, 201);
  auto lines = logs.withMsg("request");
  ASSERT_EQ(lines.size(), 1u);
  const auto& l = lines[0];
  EXPECT_EQ(keysOf(l), (std::vector<std::string>{"time", "level", "msg", "method", "path", "status", "duration", "ip"}));
  EXPECT_EQ(l.at("level"), "INFO");
  EXPECT_EQ(l.at("method"), "GET");
  EXPECT_EQ(l.at("path"), "/created");
  EXPECT_EQ(l.at("status"), 201);
  // regex_match must cover the whole value, so "0.123ms" passes while "1ms" or "0.1234ms" fails.
  EXPECT_TRUE(std::regex_match(std::string(l.at("duration").as_string()), std::regex(R"(\d+\.\d{3}ms)")))
      << l.at("duration");
  EXPECT_EQ(l.at("ip"), "127.0.0.1");
  EXPECT_TRUE(logs.withMsg("request error").empty());

  // Bodies written directly by middleware are logged with their status, not as errors.
  logs.clear();
  EXPECT_EQ(client.get("/api/me").status, 401);
  EXPECT_EQ(logs.withMsg("request")[0].at("status"), 401);
  EXPECT_TRUE(logs.withMsg("request error").empty());
}

// None of these targets has an OPTIONS route, the last two have no route at all, and no
// Authorization is sent. A 204 instead of 401 or 404 shows that the global CORS middleware answers
// before the group's check and without a matching route.
TEST_F(MiddlewareTest, PreflightIsAnsweredBeforeAuthentication) {
  auto client = srv.client();
  for (std::string target : {"/api/me", "/api/anything/at/all", "/elsewhere"}) {
    auto res = client.request("OPTIONS", target, "",
                              {{"Origin", "https://example.test"}, {"Access-Control-Request-Method", "DELETE"}});
    EXPECT_EQ(res.status, 204) << target;
    EXPECT_EQ(res.body, "");
    // The wildcard is expected even though the request names a specific Origin.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(res.header("Access-Control-Allow-Headers"), "Origin, Content-Type, Accept, Authorization");
    EXPECT_EQ(res.header("Access-Control-Allow-Credentials"), "");
    EXPECT_EQ(res.header("Access-Control-Max-Age"), "");
  }
  // An ordinary request with credentials passes the group's check and still gets the CORS headers,
  // so they are not limited to preflight answers.
  auto res = client.get("/api/me", {{"Authorization", "Bearer t"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.header("Vary"), "Origin");
}

}  // namespace
}  // namespace wl::http
