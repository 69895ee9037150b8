// The heavy reads are replayed from the answer cache; after any write they must answer what a
// fresh render answers, and never another caller's answer.
#include <gtest/gtest.h>

#include <soci/soci.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "db/change_feed.hpp"

#include "handler/deps.hpp"
#include "http/answer_cache.hpp"
#include "model/record.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

// Shares one answer cache between the test and the server it starts, so a test can count the hits
// and empty the cache while it talks to the server over HTTP. The helpers turn each answer into
// one comparable string, which lets a replayed answer be held against a fresh one.
class AnswerCacheApi : public TripsApi {
 protected:
  void configureDeps(handler::Deps& deps) override { deps.answers = answers; }

  // Built anew on each call from the current trip, so a test must set trip first. The order
  // matters too: the first three are the trip's own reads, and the loop that expects 404 picks
  // them by index.
  std::vector<std::string> reads() const {
    return {"/api/trips/" + trip,
            "/api/trips/" + trip + "/places",
            "/api/trips/" + trip + "/timeline",
            "/api/places?group_id=" + group + "&q=mus",
            "/api/places?group_id=" + group + "&limit=50",
            "/api/places/nearby?lat=35.1&lng=135.1&radius=50"};
  }

  // Status and body of a read. Signed media links carry their expiry, which moves with the
  // second an answer was rendered in; the rest must match byte for byte.
  HttpResult get(const std::string& path, const std::string& token = {}) {
    auto res = call("GET", path, nullptr, token);
    static const std::regex signature("st=[0-9]+\\.[0-9a-f]+");
    res.body = std::regex_replace(res.body, signature, "st=…");
    // The status goes in front of the body, as in "200 {...}", so one string comparison covers
    // both, and the first three characters give the status.
    res.body.insert(0, std::to_string(res.status) + " ");
    return res;
  }

  // Every read as served (twice, so the second comes from the cache).
  std::vector<std::string> readAll(const std::string& token = {}) {
    std::vector<std::string> out;
    for (const auto& path : reads()) {
      get(path, token);
      // The first answer is dropped; the second is the one a replay would produce.
      out.push_back(get(path, token).body);
    }
    return out;
  }

  // Writes through the server's own database object but past its HTTP handlers, unlike the
  // sessions on openOutside() further down.
  void sql(const std::string& text, const model::Params& params) {
    db::Session s(server().db());
    model::exec(s, text, params);
  }

  // Created with the fixture object, so it exists by the time configureDeps hands it to the
  // server.
  std::shared_ptr<http::AnswerCache> answers = std::make_shared<http::AnswerCache>();
  std::string trip;
};

TEST_P(AnswerCacheApi, EveryWriteIsSeenByTheNextRead) {
  trip = makeTrip("2027-04-01", "2027-04-03");
  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  addStop(trip, {{"place_id", temple}, {"day_number", 2}});
  makePhoto(trip, museum, "2027-04-01T10:00:00Z");

  const std::uint64_t hitsBefore = answers->hits();
  readAll();
  // readAll asks for each path twice, so at least one hit per path is due: six paths, six hits or
  // more.
  EXPECT_GE(answers->hits() - hitsBefore, reads().size()) << "repeated reads were not replayed";

  struct Write {
    const char* what;
    std::function<void()> run;
  };
  // The writes run in this order on the same data and are not undone. Leaving the group has to
  // come last, because it takes away the access the others need.
  const std::vector<Write> writes = {
      {"place renamed", [&] { EXPECT_EQ(call("PUT", "/api/places/" + museum, {{"name", "Museum II"}}).status, 200); }},
      {"stop added", [&] { addStop(trip, {{"place_id", cafe}, {"day_number", 1}}); }},
      {"stops reordered",
       [&] {
         boost::json::array items{boost::json::object{{"place_id", museum}, {"day_number", 2}, {"order", 5}}};
         EXPECT_EQ(call("PUT", "/api/trips/" + trip + "/places/reorder", {{"items", items}}).status, 200);
       }},
      {"stop deleted", [&] { EXPECT_EQ(call("DELETE", "/api/trips/" + trip + "/places/" + temple).status, 204); }},
      {"trip renamed", [&] { EXPECT_EQ(call("PUT", "/api/trips/" + trip, {{"title", "Kyoto"}}).status, 200); }},
      {"photo added outside a request", [&] { makePhoto(trip, std::nullopt, "2027-04-02T09:00:00Z"); }},
      {"place moved by a direct write", [&] { sql("UPDATE places SET lat = ?, lng = ? WHERE id = ?", {35.11, 135.11, museum}); }},
      {"caller left the group", [&] { sql("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", {group, member.id}); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const auto before = readAll();
    w.run();
    // Must run before the cache is cleared: these are the answers a stale entry would spoil. With
    // the cache empty, the single read per path that follows is a true render to compare with.
    const auto served = readAll();
    answers->clear();
    std::vector<std::string> fresh;
    for (const auto& path : reads()) fresh.push_back(get(path).body);
    EXPECT_EQ(served, fresh);
    // Guards the test itself: if no read changed, equal answers would prove nothing about the
    // write being noticed.
    EXPECT_NE(before, fresh) << "the write changed no answer";
  }
  // Without access every trip read is refused, not replayed.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(readAll()[i].substr(0, 3), "404");
}

TEST_P(AnswerCacheApi, AnswersAreKeptPerCaller) {
  trip = makeTrip("2027-04-01", "2027-04-02");
  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  const auto mine = readAll();
  // Without a successful answer for the member, a difference from the outsider's answers would say
  // little.
  ASSERT_EQ(mine[0].substr(0, 3), "200");
  // Read after the member's answers were kept, so an entry shared between callers would come back
  // identical here.
  const auto theirs = readAll(outsider.token);
  for (std::size_t i = 0; i < reads().size(); ++i) {
    SCOPED_TRACE(reads()[i]);
    EXPECT_NE(theirs[i], mine[i]);
  }
}

// An administrator's SQL or another server process changes rows behind this one's back; the
// very next answer shows it.
TEST_P(AnswerCacheApi, ChangesCommittedByAnotherConnectionShowInTheNextAnswer) {
  trip = makeTrip("2027-04-01", "2027-04-02");
  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  const auto outside = server().openOutside();
  struct Case {
    const char* what;
    const char* sql;
    model::Params params;
    std::string path;
    std::string gone;  // in the answer before the change, not after
    int after;
  };
  // The cases share one data set. The lost membership is last because the earlier reads depend on
  // it, and its answer turns from 200 into 404.
  const Case cases[] = {
      {"place deleted, list", "DELETE FROM places WHERE id = ?", {cafe},
       "/api/places?group_id=" + group + "&limit=50", cafe, 200},
      {"place deleted, nearby", "DELETE FROM places WHERE id = ?", {temple},
       "/api/places/nearby?lat=35.1&lng=135.1&radius=50", temple, 200},
      {"caller removed from the group", "DELETE FROM group_members WHERE group_id = ? AND user_id = ?",
       {group, member.id}, "/api/trips/" + trip, trip, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(get(c.path).body.find(c.gone), std::string::npos);
    const std::uint64_t hits = answers->hits();
    // The second read must raise the hit count, which proves that an answer was in the cache when
    // the change came.
    ASSERT_NE(get(c.path).body.find(c.gone), std::string::npos);
    ASSERT_GT(answers->hits(), hits) << "the read was not replayed";
    {
      db::Session s(*outside);
      model::exec(s, c.sql, c.params);
    }
    // Read at once, with no polling: the change has to show in the very next answer.
    const auto res = get(c.path);
    EXPECT_EQ(res.status, c.after);
    EXPECT_EQ(res.body.find(c.gone), std::string::npos) << res.body;
  }
}

// Polls `done` every few milliseconds for at most ten seconds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so a condition that came true during it still counts. The
  // thousand sleeps of 10 ms make up the ten seconds; the time spent in done() comes on top.
  return done();
}

// PostgreSQL tells of other connections' changes through a listening connection; while it
// is lost nothing is replayed, and once it is back answers are kept and correct again.
TEST_P(AnswerCacheApi, ALostListenerReplaysNothingAndIsReplaced) {
  // GTEST_SKIP returns from the test, so the feed below is only dereferenced on PostgreSQL.
  if (GetParam() != "postgres") GTEST_SKIP() << "only PostgreSQL listens";
  db::ChangeFeed& feed = *server().db().changeFeed();
  ASSERT_TRUE(eventually([&] { return feed.live(); }));
  trip = makeTrip("2027-04-01", "2027-04-02");
  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  const std::string path = "/api/trips/" + trip + "/places";
  const auto outside = server().openOutside();
  auto renameMuseum = [&](const std::string& name) {
    db::Session s(*outside);
    model::exec(s, "UPDATE places SET name = ? WHERE id = ?", {name, museum});
  };
  // The first read may have to render; if its answer is kept, the second raises the hit count.
  // While nothing is replayed, the count stands still and this is false.
  auto replayed = [&] {
    const std::uint64_t hits = answers->hits();
    get(path);
    get(path);
    return answers->hits() > hits;
  };
  ASSERT_TRUE(replayed());

  {
    db::Session s(*outside);
    long long ended = 0;
    // A named string, because soci::use binds by reference and the value must live until the
    // statement has run.
    const std::string name = db::kChangeFeedApplicationName;
    s.sql() << "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
               "WHERE application_name = :a AND datname = current_database()",
        soci::use(name), soci::into(ended);
    // Counts the connections the terminate call was made on. Exactly one means the listener was
    // found and no other connection was hit.
    ASSERT_EQ(ended, 1);
  }
  renameMuseum("Museum while nobody listened");
  EXPECT_NE(get(path).body.find("Museum while nobody listened"), std::string::npos);

  // Each poll makes two reads, so this also leaves an answer in the cache. The rename that follows
  // therefore tests whether the new listener gets it dropped.
  ASSERT_TRUE(eventually(replayed)) << "the feed did not come back";
  renameMuseum("Museum after the listener came back");
  EXPECT_NE(get(path).body.find("Museum after the listener came back"), std::string::npos);
}

// The listener test skips itself on the kinds other than PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Db, AnswerCacheApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
