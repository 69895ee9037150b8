/*
 * Drives a Router directly, with no network. makeRequest builds a request, run dispatches it and
 * turns whatever is thrown into an error response, and tables of cases compare the outcome.
 * Handlers made by echo answer with their own name and the captured parameters, so a response body
 * shows which route was chosen and what it extracted. Tracing middleware and a counting body
 * reader reveal the steps that a status alone would hide: which middleware ran, and whether the
 * body was asked for.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/error_handler.hpp"
#include "http/http_error.hpp"

namespace wl::http {
namespace {

Request makeRequest(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  // Without a '?' find gives npos, and substr then takes the whole target. The path stays
  // percent-encoded here; decoding is left to the router.
  req.path = req.target.substr(0, req.target.find('?'));
  return req;
}

// Dispatches and renders failures the way the server does.
Response run(const Router& router, Request& req) {
  try {
    return router.dispatch(req);
  } catch (...) {
    // Has to be called inside the catch block, since outside it current_exception() would be null.
    return ErrorHandler(req, std::current_exception());
  }
}

Handler echo(std::string name) {
  return [name](Request& req) {
    std::string body = name;
    for (const auto& [k, v] : req.params) body += " " + k + "=" + v;
    return Response::bytes(200, "text/plain", body);
  };
}

TEST(Router, MatchesTheRouteTable) {
  Router r;
  auto api = r.group("/api");
  api.get("/trips/import", echo("import"));  // fixed path before the :id pattern wins
  api.get("/trips/:id", echo("trip"));
  api.post("/trips", echo("create"));
  api.get("/trips/:id/todos/:todoId", echo("todo"));
  r.add("GET", "/health", echo("health"));

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // Parameters are decoded only after the path is split: "a%2Fb%20c" is one segment and gives "a/b
  // c". A path known under another method gives 405, as GET /api/trips does because only POST is
  // registered, while a path that fits no pattern gives 404. HEAD is served by the GET route, and
  // at this level the response still carries its body.
  const std::vector<Case> cases = {
      {"GET", "/api/trips/import", 200, "import"},
      {"GET", "/API/Trips/IMPORT", 200, "import"},
      {"GET", "/api/trips/import/", 200, "import"},
      {"GET", "/api/trips/Abc", 200, "trip id=Abc"},  // parameter values keep their case
      {"GET", "/api/trips/a%2Fb%20c", 200, "trip id=a/b c"},
      {"GET", "/api/trips/caf%C3%A9?x=1", 200, "trip id=caf\xc3\xa9"},
      {"GET", "/api/trips/7/todos/9/", 200, "todo id=7 todoId=9"},
      {"POST", "/api/trips/", 200, "create"},
      {"HEAD", "/health", 200, "health"},
      {"DELETE", "/api/trips/7", 405, R"({"error":"method not allowed","code":"HTTP_405"})"},
      {"GET", "/api/trips", 405, R"({"error":"method not allowed","code":"HTTP_405"})"},
      {"GET", "/api/trips/7/todos", 404, R"({"error":"not found","code":"HTTP_404"})"},
      {"GET", "/nothing", 404, R"({"error":"not found","code":"HTTP_404"})"},
  };
  for (const auto& c : cases) {
    Request req = makeRequest(c.method, c.target);
    Response res = run(r, req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
  }
}

// Records the order in which middleware runs.
Middleware tracer(std::vector<std::string>& trace, std::string name) {
  // The trace is held by reference and must outlive the router. The name is pushed before next is
  // called, so the trace shows the order of entry.
  return [&trace, name](Request& req, const Next& next) {
    trace.push_back(name);
    return next(req);
  };
}

TEST(Router, MiddlewareRunsInRegistrationOrderAndGroupsCoverUnmatchedPaths) {
  std::vector<std::string> trace;
  Router r;
  r.use(tracer(trace, "global"));
  r.add("POST", "/api/pair", echo("pair"));  // before the group: no group middleware
  auto api = r.group("/api", {tracer(trace, "auth")});
  auto admin = api.group("/admin", {tracer(trace, "admin")});
  admin.get("/settings", echo("settings"), {tracer(trace, "guard")});
  api.get("/me", echo("me"));

  struct Case {
    std::string method, target;
    int status;
    std::vector<std::string> trace;
  };
  // Group middleware also runs for paths without a route below its prefix, whereas "guard" belongs
  // to one route and runs only when that route matches. The prefix is compared without regard to
  // case, as "/API" shows.
  const std::vector<Case> cases = {
      {"POST", "/api/pair", 200, {"global"}},
      {"GET", "/api/admin/settings", 200, {"global", "auth", "admin", "guard"}},
      {"GET", "/api/me", 200, {"global", "auth"}},
      {"GET", "/api/unknown", 404, {"global", "auth"}},
      {"PUT", "/api/admin/anything", 404, {"global", "auth", "admin"}},
      {"GET", "/API", 404, {"global", "auth"}},
      {"GET", "/apix", 404, {"global"}},  // a group prefix ends at a segment boundary
  };
  for (const auto& c : cases) {
    trace.clear();
    Request req = makeRequest(c.method, c.target);
    EXPECT_EQ(run(r, req).status, c.status) << c.target;
    EXPECT_EQ(trace, c.trace) << c.target;
  }
}

TEST(Router, MiddlewareCanAnswerOrFailWithoutReachingTheHandler) {
  bool reached = false;
  Router r;
  // Returning without calling next ends the chain, so neither the route's own middleware nor the
  // handler runs for an anonymous request.
  auto api = r.group("/api", {[](Request& req, const Next& next) {
    if (req.header("Authorization").empty()) return Response::error(401, "not logged in", "UNAUTHORIZED");
    return next(req);
  }});
  api.get("/me", [&](Request&) {
    reached = true;
    return Response::noContent();
  }, {[](Request&, const Next&) -> Response { throw HttpError(403, "admin only"); }});

  Request anonymous = makeRequest("GET", "/api/me");
  Response res = run(r, anonymous);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"error":"not logged in","code":"UNAUTHORIZED"})");

  Request user = makeRequest("GET", "/api/me");
  // The lower-case name must still satisfy the lookup of "Authorization". The 403 below then
  // proves that the group let the request through and that the route's middleware threw.
  user.headers.emplace_back("authorization", "Bearer x");
  EXPECT_EQ(run(r, user).status, 403);
  EXPECT_FALSE(reached);
}

TEST(Router, FallbackSeesOnlyUnansweredRequestsAndCanPassOn) {
  Router r;
  r.add("GET", "/health", echo("health"));
  r.add("POST", "/upload", echo("upload"));
  r.setFallback([](Request& req, const Next& next) {
    // Passing on to next leads to the router's usual 405 or 404, as the PUT and POST cases show.
    if (req.method != "GET") return next(req);
    return Response::bytes(200, "text/html", "shell");
  });

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/health", 200, "health"},
      {"GET", "/trips/abc", 200, "shell"},
      {"GET", "/upload", 200, "shell"},  // the fallback answers before the 405 check
      {"PUT", "/upload", 405, R"({"error":"method not allowed","code":"HTTP_405"})"},
      {"POST", "/trips", 404, R"({"error":"not found","code":"HTTP_404"})"},
  };
  for (const auto& c : cases) {
    Request req = makeRequest(c.method, c.target);
    Response res = run(r, req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
  }
}

TEST(Router, BodyIsReadOnlyForAnAdmittedRouteUpToItsLimit) {
  Router r;
  Group api = r.group("/api", {[](Request& req, const Next& next) {
                        if (req.header("Authorization").empty()) return Response::bytes(401, "text/plain", "no");
                        return next(req);
                      }});
  api.post("/small", echo("small"), {}, 4);
  api.post("/big", echo("big"), {}, kUploadBodyLimit);
  r.add("POST", "/pair", echo("pair"));
  // Changes the limit of a route that is already registered; for an unknown route it throws, so a
  // mistyped path cannot go unnoticed.
  r.limitBody("POST", "/pair", 2);
  EXPECT_THROW(r.limitBody("POST", "/nothing", 2), std::logic_error);

  struct Case {
    std::string target, body;
    bool authorized;
    int status;
    int reads;  // how often the body reader was asked
  };
  // A limit is inclusive: with 4, "1234" passes and "12345" gives 413. Where middleware refuses or
  // no route matches, the reader must not be asked at all, so the same oversized body gives 401
  // with 0 reads.
  const std::vector<Case> cases = {
      {"/api/small", "1234", true, 200, 1},
      {"/api/small", "12345", true, 413, 1},
      {"/api/small", "12345", false, 401, 0},
      {"/api/big", "12345", true, 200, 1},
      {"/pair", "123", false, 413, 1},
      {"/nowhere", "123", true, 404, 0},
  };
  for (const auto& c : cases) {
    Request req = makeRequest("POST", c.target);
    if (c.authorized) req.headers.emplace_back("Authorization", "x");
    int reads = 0;
    // Stands in for the connection. The router passes in the matched route's limit, and keeping to
    // it is the reader's task.
    req.setBodyReader([&](std::uint64_t limit) -> Body {
      ++reads;
      if (c.body.size() > limit) throw HttpError(413, kBodyTooLarge);
      return c.body;
    });
    EXPECT_EQ(run(r, req).status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(reads, c.reads) << c.target;
  }
}

}  // namespace
}  // namespace wl::http
