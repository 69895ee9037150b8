/*
 * Drives the update checker against a stub hub that answers with scripted versions. Starting a
 * checker makes the first request, and Refresh() asks for another, subject to a limit of one per
 * two minutes on a clock the tests move by hand. Checks run in the background, so tests wait for a
 * request to arrive or for status() to change before comparing. The last test reaches the same
 * checker through the server's HTTP route.
 */
#include "hub/updatecheck.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/hub_stub.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace wl::hub::updatecheck {
namespace {

using std::chrono::milliseconds;
using test::StubHub;

// Waits until `pred` holds; false after two seconds.
template <class Pred>
bool eventually(Pred pred) {
  // 200 tries of 10 ms make the two seconds; the final call catches a change during the last
  // sleep.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return pred();
}

class UpdateCheck : public ::testing::Test {
 protected:
  std::unique_ptr<Checker> start(std::string base) {
    Options o;
    // Reads the atomic at each call, so advance() takes effect on a checker that is already
    // running.
    o.now = [this] { return std::chrono::steady_clock::time_point(milliseconds(clock.load())); };
    // Shorter than the 2000 ms delay used below, so a hanging answer ends as a failed check.
    o.callTimeout = milliseconds(500);
    return Checker::Start(std::move(base), o);
  }
  void advance(std::chrono::seconds s) { clock += milliseconds(s).count(); }

  StubHub hub;
  std::atomic<long long> clock{1'000'000};  // fake steady time in ms, moved only by the test
  test::LogCapture logs;
};

TEST_F(UpdateCheck, ReportsANewerVersionFromTheHub) {
  // The spaces and the leading "v" are gone from the reported version.
  hub.script(StubHub::kVersion, {StubHub::version(" v0.5.0 ")});
  // Trailing slashes are dropped: download_url below has a single one before "download".
  auto checker = start(hub.baseUrl() + "//");
  ASSERT_TRUE(eventually([&] { return checker->status().update_available; }));
  const Status s = checker->status();
  EXPECT_EQ(s.current_version, "0.4.1");
  EXPECT_EQ(s.latest_version, "0.5.0");
  EXPECT_EQ(s.download_url, hub.baseUrl() + "/download");
  EXPECT_EQ(boost::json::serialize(toJson(s)),
            R"({"current_version":"0.4.1","latest_version":"0.5.0","update_available":true,"download_url":")" +
                hub.baseUrl() + "/download\"}");
  // The new status can be visible before the log line is written, so the line needs a wait of its
  // own.
  ASSERT_TRUE(eventually([&] { return !logs.withMsg("updatecheck: a newer backend version is available").empty(); }));
  const auto line = logs.withMsg("updatecheck: a newer backend version is available");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].at("current"), "0.4.1");
  EXPECT_EQ(line[0].at("latest"), "0.5.0");
  EXPECT_EQ(hub.received(StubHub::kVersion).at(0).method, "GET");
}

TEST_F(UpdateCheck, RefreshRunsAtMostOncePerTwoMinutesAndFailuresKeepTheLastResult) {
  hub.script(StubHub::kVersion, {StubHub::version("0.5.0"), StubHub::json(404, "{}"),
                                 StubHub::version("0.5.0-beta")});
  auto checker = start(hub.baseUrl());
  ASSERT_TRUE(eventually([&] { return checker->status().latest_version == "0.5.0"; }));

  checker->Refresh();  // the start's check was just now
  advance(std::chrono::seconds(119));
  checker->Refresh();
  // Gives an unwanted request time to arrive; without the pause the count could pass too early.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(hub.count(StubHub::kVersion), 1u);

  // 119 + 1 = 120 s since the first check: the limit is over at exactly two minutes. The second
  // Refresh() below comes at the same clock time and adds no request.
  advance(std::chrono::seconds(1));
  checker->Refresh();
  checker->Refresh();
  ASSERT_TRUE(hub.waitFor(StubHub::kVersion, 2));
  // Lets the 404 be handled, and a surplus request show up, before the count and the kept result
  // are checked.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(hub.count(StubHub::kVersion), 2u);
  EXPECT_EQ(checker->status().latest_version, "0.5.0") << "a 404 keeps the previous result";
  EXPECT_TRUE(checker->status().update_available);

  advance(std::chrono::seconds(120));
  checker->Refresh();
  ASSERT_TRUE(eventually([&] { return checker->status().latest_version == "0.5.0-beta"; }));
  // The suffixed version is still shown as the latest; it just never counts as newer.
  EXPECT_FALSE(checker->status().update_available) << "a pre-release suffix does not parse";
}

TEST_F(UpdateCheck, AnswersWithoutAVersionAreNotNews) {
  // The check made at the start takes the first answer, and pass i of the loop causes request i +
  // 1.
  hub.script(StubHub::kVersion, {StubHub::json(200, "{}"), StubHub::json(200, "not json"),
                                 StubHub::json(200, "{}", milliseconds(2000)), StubHub::version("0.4.1")});
  auto checker = start(hub.baseUrl());
  for (std::size_t i = 1; i <= 3; ++i) {
    // Checks run one after another, so the next request arriving means check i is over.
    advance(std::chrono::seconds(120));
    // A refresh asked for during a running check is not lost: in pass 3 the third request is still
    // hanging, and the fourth follows once it has timed out.
    checker->Refresh();
    ASSERT_TRUE(hub.waitFor(StubHub::kVersion, i + 1));
    // With no usable answer so far, the checker reports its own version as the latest.
    EXPECT_EQ(checker->status().latest_version, "0.4.1") << "after answer " << i;
  }
}

TEST_F(UpdateCheck, WithoutAHubNothingRuns) {
  // A blank address counts as none, and Refresh() is then harmless.
  auto checker = start("  ");
  checker->Refresh();
  const Status s = checker->status();
  EXPECT_EQ(s.latest_version, "0.4.1");
  EXPECT_EQ(s.download_url, "");
  // An empty download_url is left out of the JSON altogether.
  EXPECT_EQ(boost::json::serialize(toJson(s)),
            R"({"current_version":"0.4.1","latest_version":"0.4.1","update_available":false})");
}

TEST(UpdateStatusRoute, AnswersTheCheckersStatusToSignedInCallers) {
  StubHub hub;
  hub.script(StubHub::kVersion, {StubHub::version("0.4.1"), StubHub::version("1.0.0")});
  std::atomic<long long> clock{0};
  Options o;
  o.now = [&] { return std::chrono::steady_clock::time_point(milliseconds(clock.load())); };
  auto checker = Checker::Start(hub.baseUrl(), o);
  // The server gets a plain pointer to the checker, so it is declared after it and destroyed
  // first.
  test::TestServer srv("sqlite", {}, {}, checker.get());
  ASSERT_TRUE(hub.waitFor(StubHub::kVersion, 1));

  auto c = srv.client();
  EXPECT_EQ(c.get("/api/update-status").status, 401);
  c.setBearer(srv.createUserWithToken("member"));
  // 120,000 ms is the two-minute limit, so the next signed-in request may start a check.
  clock += 120'000;
  EXPECT_EQ(c.get("/api/update-status").status, 200);  // asks for a refresh, answers what is known now
  ASSERT_TRUE(hub.waitFor(StubHub::kVersion, 2));
  // Each of these requests asks for a refresh too, but the clock stands still, so the hub's count
  // stays at 2.
  ASSERT_TRUE(eventually([&] { return c.get("/api/update-status").json().at("update_available") == true; }));
  const auto res = c.get("/api/update-status");
  EXPECT_EQ(res.body, R"({"current_version":"0.4.1","latest_version":"1.0.0","update_available":true,"download_url":")" +
                          hub.baseUrl() + "/download\"}");
  EXPECT_EQ(hub.count(StubHub::kVersion), 2u) << "requests within two minutes refresh once";
}

}  // namespace
}  // namespace wl::hub::updatecheck
