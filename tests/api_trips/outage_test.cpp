// A database that cannot be reached is answered as an outage: 503 "database unavailable",
// never "not found" (which a client could take for a deletion) and never the driver's text.
#include <gtest/gtest.h>

#include <soci/soci.h>

#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"
#include "handler/error_answer.hpp"
#include "support/log_capture.hpp"
#include "support/pg_fixture.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

TEST(ErrorAnswer, EachKindAnswersItsStatusAndNeverTheCause) {
  struct Case {
    Error error;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {invalid("title is required"), 400, "title is required"},
      {notFound("trip not found"), 404, "trip not found"},
      {forbidden("viewers cannot edit this trip"), 403, "viewers cannot edit this trip"},
      {conflict("", "UNIQUE constraint failed: groups.name"), 409, "conflict"},
      {busy("busy, try again"), 503, "busy, try again"},
      {{ErrorKind::busy, "too many uploads", "", 429}, 429, "too many uploads"},
      {unavailable("Session is not connected."), 503, "database unavailable"},
      {failure("", "no such column: x"), 500, "internal server error"},
      {failure("failed to create trip", "disk I/O error"), 500, "failed to create trip"},
  };
  for (const auto& c : cases) {
    const http::HttpError e = handler::httpError(c.error);
    EXPECT_EQ(e.status, c.status) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.cause, c.error.cause);
  }
}

class OutageApi : public TripsApi {
 protected:
  void SetUp() override {
    if (GetParam() != "postgres") GTEST_SKIP() << "needs a database server to lose";
    TripsApi::SetUp();
    db::Session s(server().db());
    s.sql() << "SELECT current_database()", soci::into(name);
    ASSERT_EQ(name.rfind("wl_t_", 0), 0u) << name;  // ours, so safe to name in DDL
  }

  void TearDown() override {
    if (!name.empty()) allowConnections(true);
    TripsApi::TearDown();
  }

  // Refuses (or allows again) new connections to the server's database and ends its open
  // ones: the server loses its database as when PostgreSQL goes down.
  void allowConnections(bool allow) {
    db::Database admin(db::Dialect::Postgres, pgAdminURL(), 1);
    db::Session s(admin);
    s.sql() << "ALTER DATABASE \"" + name + "\" ALLOW_CONNECTIONS " + (allow ? "true" : "false");
    if (allow) return;
    long long ended = 0;
    s.sql() << "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = :n",
        soci::use(name), soci::into(ended);
  }

  std::string name;
};

TEST_P(OutageApi, ReadsAnswerDatabaseUnavailableNotNotFound) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  ASSERT_EQ(call("GET", "/api/trips/" + trip).status, 200);

  LogCapture logs;
  allowConnections(false);
  for (const std::string& path : {"/api/trips/" + trip, "/api/trips/" + trip + "/places",
                                 "/api/trips/" + trip + "/timeline", std::string("/api/trips")}) {
    const auto res = call("GET", path);
    EXPECT_EQ(res.status, 503) << path << " " << res.body;
    EXPECT_EQ(res.body, R"({"error":"database unavailable","code":"HTTP_503"})") << path;
  }
  // The driver's words reach the log, with the request, and nothing else.
  bool causeLogged = false;
  for (const auto& line : logs.withMsg("request error"))
    if (line.contains("cause") && line.at("status") == 503) causeLogged = true;
  EXPECT_TRUE(causeLogged);

  allowConnections(true);
  EXPECT_EQ(call("GET", "/api/trips/" + trip).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Db, OutageApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
