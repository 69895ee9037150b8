/*
 * Runs the identity binding against a stub hub and checks it from the outside: the requests the
 * hub received, the settings left in the database and the captured log lines. A test scripts the
 * hub's start and poll answers and then calls bind(), which returns when the run is over; its
 * clock moves only when the binding sleeps, so minutes of polling pass at once. The final test
 * instead runs the background task on real time and ends it by destroying its thread. The suite is
 * repeated for each database kind.
 */
#include "hub/identitybind.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <soci/soci.h>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "hub/pending_binding.hpp"
#include "support/hub_stub.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace wl::hub {
namespace {

using std::chrono::milliseconds;
using test::StubHub;
// Must match the message the binding logs, since the tests find the prompt line by this text.
constexpr const char* kPrompt =
    "identitybind: open the URL below in a browser and enter the code to complete backend owner binding "
    "(awaiting approval)";
// failure() looks for this text. If the binding's wording drifts from it, failure() returns "",
// which a test expecting no failure would accept.
constexpr const char* kFailed = "identitybind: binding failed, starting up normally (connect tunnel service unaffected)";

// Time that only the binding's own sleeps move, so a run of many poll periods takes none.
struct FakeTime {
  // Starts at the clock's epoch and grows only in the sleep hook, so it equals the sum of the
  // recorded sleeps.
  std::chrono::steady_clock::time_point t{};
  // Every requested sleep in order, which lets a test check both the poll period and the number of
  // periods.
  std::vector<milliseconds> sleeps;
  // Runs inside each sleep, after the clock has moved. The binding sleeps before each poll, so
  // this is where a test can look at or change things in the middle of a run.
  std::function<void()> onSleep;
  // The hooks capture this object, so it must outlive the run that uses the returned options.
  identitybind::Options options() {
    identitybind::Options o;
    o.now = [this] { return t; };
    o.sleep = [this](milliseconds d) {
      sleeps.push_back(d);
      t += d;
      if (onSleep) onSleep();
      return true;
    };
    // Real time, unlike the sleeps. It has to stay well below the 2000 ms delay of the "start
    // hangs" case, which relies on the call giving up first.
    o.callTimeout = milliseconds(400);
    return o;
  }
};

// Both arguments are seconds and are spliced in as bare JSON numbers: startAnswer(600, 3) ends in
// "expires_in":600,"interval":3}.
std::string startAnswer(int expiresIn, int interval) {
  return R"({"device_code":"dc-9","user_code":"WXYZ-1234","verification_uri":"https://hub.example.test/device",)"
         R"("expires_in":)" + std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}";
}

class IdentityBind : public test::ApiTest {
 protected:
  // Clears the skip flag so that only the hub address and the stored settings decide whether a run
  // makes requests.
  void configure(Config& cfg) override {
    cfg.HubURL = hub->baseUrl();
    cfg.SkipIdentityBind = false;
  }
  // The id and name given here come back as server_id and name in the start request.
  void bind() { identitybind::EnsureBound(server().cfg(), server().db(), "srv-1", "Home", time.options()); }
  // Reads through the same lookup for each key; the tests rely on a setting that was not stored
  // reading as "".
  std::string setting(const char* key) { return db::ResolveSetting(&server().db(), key); }
  // The error of the single failure line, or "" when there is none.
  std::string failure() {
    // Two or more failure lines also give "", so a test that expects an error text fails if the
    // run reports its failure twice.
    auto lines = logs.withMsg(kFailed);
    return lines.size() == 1 ? std::string(lines[0].at("error").as_string()) : std::string();
  }

  // Held by pointer so that a test can swap in a fresh stub or destroy the hub in the middle of a
  // run.
  std::unique_ptr<StubHub> hub = std::make_unique<StubHub>();
  FakeTime time;
  test::LogCapture logs;
};

TEST_P(IdentityBind, PendingThenBoundStoresTheBindingAndLogsTheCode) {
  hub->script(StubHub::kStart, {StubHub::json(200, startAnswer(600, 3))});
  // Answers are given in order. Both "pending" and "slow_down" keep the run polling; the third
  // answer ends it.
  hub->script(StubHub::kPoll, {StubHub::json(200, R"({"status":"pending"})"), StubHub::json(200, R"({"status":"slow_down"})"),
                               StubHub::bound("tok-1", "alice@example.test")});
  bind();

  const auto starts = hub->received(StubHub::kStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(boost::json::parse(starts[0].body), boost::json::parse(R"({"name":"Home","server_id":"srv-1"})"));
  EXPECT_EQ(starts[0].contentType, "application/json");
  // There is no backend token yet at this point, so the start request carries no credentials.
  EXPECT_EQ(starts[0].authorization, "");
  const auto polls = hub->received(StubHub::kPoll);
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(boost::json::parse(polls[2].body), boost::json::parse(R"({"device_code":"dc-9"})"));
  // One sleep comes before each of the three polls, all of the 3 s the hub asked for: "slow_down"
  // does not lengthen the period.
  EXPECT_EQ(time.sleeps, std::vector<milliseconds>(3, std::chrono::seconds(3)));

  EXPECT_EQ(setting("identity_bind_url"), hub->baseUrl());
  EXPECT_EQ(setting("identity_backend_token"), "tok-1");
  EXPECT_EQ(setting("identity_owner_email"), "alice@example.test");
  const auto prompt = logs.withMsg(kPrompt);
  ASSERT_EQ(prompt.size(), 1u);
  // Compares from verification_uri to the end of the line, which fixes the order of these fields,
  // the number form of 600 and that nothing follows them.
  EXPECT_EQ(serialize(prompt[0]).substr(serialize(prompt[0]).find("\"verification_uri\"")),
            R"("verification_uri":"https://hub.example.test/device","user_code":"WXYZ-1234","expires_in_seconds":600})");
  EXPECT_EQ(logs.withMsg("identitybind: bound alice@example.test").size(), 1u);
  EXPECT_EQ(failure(), "");
}

TEST_P(IdentityBind, PollsAtLeastOncePerSecondUntilTheDeadline) {
  // An interval of 0 is raised to 1 s. With 4 s to live the run sleeps to 1, 2, 3 and 4 s and
  // polls after each, so the poll at the deadline itself is still made before the timeout is
  // reported.
  hub->script(StubHub::kStart, {StubHub::json(200, startAnswer(4, 0))});
  // The stub repeats its last scripted answer, so this one entry serves all four polls.
  hub->script(StubHub::kPoll, {StubHub::json(200, R"({"status":"pending"})")});
  bind();
  EXPECT_EQ(time.sleeps, std::vector<milliseconds>(4, std::chrono::seconds(1)));
  EXPECT_EQ(hub->count(StubHub::kPoll), 4u);
  EXPECT_EQ(failure(), "device-auth/poll: timed out waiting for approval");
  EXPECT_EQ(setting("identity_backend_token"), "");
}

TEST_P(IdentityBind, FailuresEndTheRunWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<StubHub::Answer> start;
    std::vector<StubHub::Answer> poll;
    std::string error;  // prefix of the logged error
    // Poll requests expected: 0 where the start already fails, 1 where the first poll fails,
    // because an error is not retried.
    std::size_t polls;
  } cases[] = {
      {"start refused", {StubHub::json(500, "{}")}, {}, "device-auth/start: unexpected status 500", 0},
      {"start without fields", {StubHub::json(200, R"({"device_code":"x","user_code":"y"})")}, {},
       "device-auth/start: response missing device_code or verification_uri", 0},
      {"start garbage", {StubHub::json(200, "<html>")}, {}, "device-auth/start: decode response: ", 0},
      {"start hangs", {StubHub::json(200, startAnswer(60, 1), milliseconds(2000))}, {}, "device-auth/start: ", 0},
      {"poll 428", {StubHub::json(200, startAnswer(60, 1))}, {StubHub::json(428, "{}")},
       "device-auth/poll: unexpected status 428", 1},
      {"poll without status", {StubHub::json(200, startAnswer(60, 1))}, {StubHub::json(200, "{}")},
       "device-auth/poll: response missing status", 1},
      {"bound without e-mail", {StubHub::json(200, startAnswer(60, 1))},
       {StubHub::json(200, R"({"status":"bound","backend_token":"t"})")},
       "device-auth/poll: bound response missing backend_token or owner_email", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stub has no script and a count of zero. It is built before the old one is destroyed,
    // so the configuration must be pointed at its address.
    hub = std::make_unique<StubHub>();
    server().cfg().HubURL = hub->baseUrl();
    hub->script(StubHub::kStart, c.start);
    if (!c.poll.empty()) hub->script(StubHub::kPoll, c.poll);
    // failure() wants exactly one line, so those of the previous case have to go.
    logs.clear();
    bind();
    // rfind with position 0 tests for a prefix. An empty failure() does not match, so a run
    // without a failure line is caught too.
    EXPECT_EQ(failure().rfind(c.error, 0), 0u) << failure();
    EXPECT_EQ(hub->count(StubHub::kPoll), c.polls);
    // Beyond checking this case, an empty token keeps the next one from being skipped as already
    // bound.
    EXPECT_EQ(setting("identity_backend_token"), "");
    EXPECT_EQ(setting("identity_bind_url"), "");
  }
}

TEST_P(IdentityBind, AHubThatVanishesMidBindingEndsTheRun) {
  // The stub's unscripted start answer has arrived by the first sleep, so the hub disappears just
  // before the first poll. From then on hub is null and must not be used.
  time.onSleep = [this] { hub.reset(); };
  bind();
  EXPECT_EQ(failure().rfind("device-auth/poll: ", 0), 0u) << failure();
  EXPECT_EQ(setting("identity_backend_token"), "");
}

// The binding is stored setting by setting, address and token before the e-mail, and not as one
// unit. A trigger that refuses only the e-mail shows what remains after a failure partway through.
TEST_P(IdentityBind, AFailedWriteStopsAtThatSettingAndKeepsWhatWasStored) {
  {
    db::Session s(server().db());
    if (server().db().isPostgres()) {
      // PostgreSQL triggers need a separate function, while SQLite takes the body inline. Both
      // raise the word 'refused', which the logged error must contain.
      s.sql() << "CREATE FUNCTION refuse_owner_email() RETURNS trigger AS $$ BEGIN "
                 "IF NEW.key = 'identity_owner_email' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END; "
                 "$$ LANGUAGE plpgsql";
      s.sql() << "CREATE TRIGGER refuse_owner_email BEFORE INSERT ON app_settings FOR EACH ROW "
                 "EXECUTE FUNCTION refuse_owner_email()";
    } else {
      s.sql() << "CREATE TRIGGER refuse_owner_email BEFORE INSERT ON app_settings "
                 "WHEN NEW.key = 'identity_owner_email' BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }
  }
  bind();
  EXPECT_EQ(failure().rfind("persist binding: ", 0), 0u) << failure();
  EXPECT_NE(failure().find("refused"), std::string::npos) << failure();
  EXPECT_EQ(setting("identity_bind_url"), hub->baseUrl());
  // The token the stub hands out when its poll answer is not scripted.
  EXPECT_EQ(setting("identity_backend_token"), "backend-token-1") << "a stored token counts as bound";
  EXPECT_EQ(setting("identity_owner_email"), "");
}

// The cases run in order on one server, so each arrange step first undoes the setting that made
// the previous case skip.
TEST_P(IdentityBind, SkipRulesMakeNoRequest) {
  struct Case {
    const char* msg;
    std::function<void()> arrange;
  } cases[] = {
      {"identitybind: WANDELOOM_SKIP_IDENTITY_BIND=1, skipping identity binding",
       [this] { server().cfg().SkipIdentityBind = true; }},
      {"identitybind: HUB_URL not configured, skipping identity binding",
       [this] {
         server().cfg().SkipIdentityBind = false;
         server().cfg().HubURL = "";
       }},
      {"identitybind: already bound, skipping",
       [this] {
         server().cfg().HubURL = hub->baseUrl();
         db::SaveSetting(server().db(), "identity_backend_token", "old");
         db::SaveSetting(server().db(), "identity_owner_email", "bob@example.test");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    c.arrange();
    logs.clear();
    bind();
    EXPECT_EQ(logs.withMsg(c.msg).size(), 1u);
    // The skip message is the only line: neither a prompt nor a failure accompanies it.
    EXPECT_EQ(logs.lines().size(), 1u);
  }
  EXPECT_EQ(logs.withMsg("identitybind: already bound, skipping")[0].at("owner_email"), "bob@example.test");
  // The same stub served all three cases, so this covers them together.
  EXPECT_EQ(hub->count(StubHub::kStart), 0u);
}

TEST_P(IdentityBind, AdministratorsSeeTheCodeOnlyWhileTheRunWaits) {
  const std::string admin = server().createUserWithToken("admin");
  const std::string member = server().createUserWithToken("member");
  auto http = client();
  auto status = [&](const std::string& token) {
    return http.get("/api/admin/status", {{"Authorization", "Bearer " + token}});
  };
  struct Case {
    const char* name;
    int expiresIn;
    std::vector<StubHub::Answer> poll;
  } cases[] = {
      {"approved", 600, {StubHub::json(200, R"({"status":"pending"})"), StubHub::bound("tok-1", "alice@example.test")}},
      {"refused", 600, {StubHub::json(428, "{}")}},
      {"timed out", 2, {StubHub::json(200, R"({"status":"pending"})")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "approved" case stores a token, which would make the following run skip as already
    // bound; an empty one counts as not bound.
    db::SaveSetting(server().db(), "identity_backend_token", "");
    hub = std::make_unique<StubHub>();
    server().cfg().HubURL = hub->baseUrl();
    hub->script(StubHub::kStart, {StubHub::json(200, startAnswer(c.expiresIn, 1))});
    hub->script(StubHub::kPoll, c.poll);
    boost::json::value seen;
    int memberStatus = 0;
    std::string health;
    // The hook refers to locals of this pass, so it is set anew for each case before bind().
    time.onSleep = [&] {
      // Only the first sleep that sees a binding is recorded; later sleeps would just repeat the
      // requests.
      if (!seen.is_null()) return;
      seen = status(admin).json().at("binding");
      memberStatus = status(member).status;
      health = http.get("/health").body;
    };
    bind();
    ASSERT_TRUE(seen.is_object()) << seen;
    EXPECT_EQ(seen.at("user_code"), "WXYZ-1234");
    EXPECT_EQ(seen.at("verification_uri"), "https://hub.example.test/device");
    const auto expires = parseTimestamp(seen.at("expires_at").as_string());
    ASSERT_TRUE(expires.has_value()) << seen;
    // The expiry is given in real time, not on the fake clock. Even the case with 2 s to live
    // passes, because its sleeps take no time.
    EXPECT_GT(*expires, wl::now());
    EXPECT_EQ(memberStatus, 403);
    // The health route is asked without a token, so the code must not appear in its answer.
    EXPECT_EQ(health.find("WXYZ"), std::string::npos) << health;
    // However the run ended, approved, refused or timed out, the code is withdrawn.
    EXPECT_EQ(status(admin).json().at("binding"), nullptr);
    EXPECT_FALSE(pendingBinding().has_value());
  }
}

TEST_P(IdentityBind, ABackgroundRunEndsWhenItsTaskIsDestroyed) {
  hub->script(StubHub::kPoll, {StubHub::json(200, R"({"status":"pending"})")});
  {
    // Destroying a std::jthread requests a stop and joins, so the run is over once this block is
    // left, also when an ASSERT leaves it early.
    std::jthread task = identitybind::StartInBackground(server().cfg(), server().db(), "srv-1", "Home");
    ASSERT_TRUE(hub->waitFor(StubHub::kStart, 1));
    // The start request arriving does not mean its answer has been handled, so this waits up to 5
    // s for the prompt.
    for (int i = 0; i < 500 && logs.withMsg(kPrompt).empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(logs.withMsg(kPrompt).size(), 1u);
    EXPECT_TRUE(pendingBinding().has_value());
  }  // waiting a poll period of 1 s: the destructor cuts it short
  EXPECT_FALSE(pendingBinding().has_value());
  // The first sleep was cut short, and a stopped run does not go on to poll.
  EXPECT_EQ(hub->count(StubHub::kPoll), 0u);
  EXPECT_EQ(failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Db, IdentityBind, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl::hub
