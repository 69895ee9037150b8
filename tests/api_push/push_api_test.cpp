// Push subscriptions, the VAPID key and the test notification through HTTP, on both databases.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "db/database.hpp"
#include "handler/deps.hpp"
#include "model/record.hpp"
#include "push/push_service.hpp"
#include "support/push_stub.hpp"
#include "support/test_server.hpp"

namespace wl::test {
namespace {

// Subscribes browsers and requests test notifications through HTTP, with a local stub receiving
// the deliveries and a Subscriber holding the keys that open them. A notification passes from the
// handler to a background worker and then to the endpoint, so tests wait on the stub before they
// read a message. Derived fixtures change the configuration or the sender in Deps before requests
// are made: no pause, a queue of one, no VAPID keys, or a notifier that only records. Ownership
// and limits are checked by querying the subscription table directly.
class PushApi : public ApiTest {
 protected:
  // The stand-in push service listens on loopback, which deliveries refuse unless allowed.
  void configure(Config& cfg) override { cfg.FetchAllowPrivate = true; }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
    // A new client for each call keeps one user's token from carrying over into another user's
    // request.
    auto c = client();
    c.setBearer(token);
    return c.request(method, path, body);
  }
  static std::string subscription(const std::string& endpoint, const Subscriber& s) {
    return boost::json::serialize(
        boost::json::object{{"endpoint", endpoint}, {"keys", {{"p256dh", s.p256dh()}, {"auth", s.auth}}}});
  }
  // user_id of the stored subscription at `endpoint`, "" when there is none.
  std::string ownerOf(const std::string& endpoint) {
    std::string owner;
    db::Session s(server().db());
    model::queryRows(s, "SELECT user_id FROM push_subscriptions WHERE endpoint = ?", {endpoint},
                     [&](const soci::row& r) { owner = model::getText(r, 0); });
    return owner;
  }

  // GoogleTest builds a new fixture for each test, so received messages and browser keys are not
  // shared between tests.
  PushServiceStub stub;
  Subscriber browser;
};

TEST_P(PushApi, SubscribeRefusesBadInput) {
  const TestUser user = server().createUser("member");
  // The same user, but through an API token instead of the device token. Subscriptions refuse it
  // with 400, while the mcp token below gets 403.
  const std::string apiToken = std::string(call("POST", "/api/auth/token", "", user.token).json().at("token").as_string());
  const std::string mcpToken = server().createUserWithToken("member", "mcp");
  Subscriber other;
  // An uncompressed P-256 point is 65 bytes: a prefix, 32 bytes of X and 32 of Y. Byte 40 lies in
  // Y, so flipping a bit keeps the length and prefix valid but moves the point off the curve. It
  // cannot land on the other valid Y for this X, because that one has the opposite parity and the
  // last byte is unchanged.
  std::string offCurve = crypto::base64UrlDecode(browser.p256dh()).value();
  offCurve[40] ^= 1;
  const std::string ep = stub.endpoint("x");
  // Unlike subscription, this takes the key texts as they are, so a case can spoil one of them and
  // leave the rest valid.
  auto with = [&](const std::string& endpoint, const std::string& p256dh, const std::string& auth) {
    return boost::json::serialize(boost::json::object{{"endpoint", endpoint}, {"keys", {{"p256dh", p256dh}, {"auth", auth}}}});
  };
  // Each case breaks one thing, so its message shows which check answered. A blank endpoint counts
  // as missing, and a wrong URL scheme is reported with the same message as bad keys. The text
  // "short" decodes to 5 bytes, where a Web Push auth secret has 16.
  struct Case {
    std::string body, token;
    int status;
    std::string message;
  } cases[] = {
      {"{not json", user.token, 400, "invalid request body"},
      {R"({"endpoint": 5})", user.token, 400, "invalid request body"},
      {R"({"endpoint": "https://push.example/x"})", user.token, 400, "endpoint/keys are required"},
      {with("   ", browser.p256dh(), browser.auth), user.token, 400, "endpoint/keys are required"},
      {with(ep, "", browser.auth), user.token, 400, "endpoint/keys are required"},
      {subscription(ep, browser), apiToken, 400,
       "push subscriptions are limited to paired devices (device token auth required)"},
      {subscription(ep, browser), mcpToken, 403, "AI connections cannot access this resource"},
      {with(ep, crypto::base64UrlEncode(offCurve), browser.auth), user.token, 400, "invalid subscription keys"},
      {with(ep, "***", browser.auth), user.token, 400, "invalid subscription keys"},
      {with(ep, browser.p256dh(), crypto::base64UrlEncode("short")), user.token, 400, "invalid subscription keys"},
      {with("ftp://push.example/x", browser.p256dh(), browser.auth), user.token, 400, "invalid subscription keys"},
      {with("javascript:alert(1)", browser.p256dh(), browser.auth), user.token, 400, "invalid subscription keys"},
  };
  for (const auto& c : cases) {
    auto res = call("POST", "/api/push/subscriptions", c.body, c.token);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.json().at("error"), c.message.c_str()) << c.body;
  }
  // The refused requests that used this endpoint must not have left a row.
  EXPECT_EQ(ownerOf(ep), "");
  EXPECT_EQ(ownerOf("ftp://push.example/x"), "");
}

TEST_P(PushApi, ResubscribingTakesTheRowOverAndOnlyTheOwnerUnsubscribes) {
  const TestUser first = server().createUser("member");
  const TestUser second = server().createUser("member");
  const std::string ep = stub.endpoint("shared");
  // The endpoint is sent with spaces around it and looked up without them, so it has to be trimmed
  // before it is stored.
  EXPECT_EQ(call("POST", "/api/push/subscriptions", subscription("  " + ep + " ", browser), first.token).status, 204);
  EXPECT_EQ(ownerOf(ep), first.id);

  // Same endpoint, but other keys and another user: the existing row must change hands, not gain a
  // neighbour.
  Subscriber renewed;
  EXPECT_EQ(call("POST", "/api/push/subscriptions", subscription(ep, renewed), second.token).status, 204);
  EXPECT_EQ(ownerOf(ep), second.id);
  {
    db::Session s(server().db());
    std::string device, p256dh;
    long long rows = 0;
    // The subquery puts the total beside the row. The callback keeps the last row it sees, so
    // device and p256dh mean something only when that total is 1.
    model::queryRows(s, "SELECT device_token_id, p256dh, (SELECT COUNT(*) FROM push_subscriptions) FROM push_subscriptions",
                     {}, [&](const soci::row& r) {
                       device = model::getText(r, 0);
                       p256dh = model::getText(r, 1);
                       rows = model::getInt(r, 2);
                     });
    EXPECT_EQ(rows, 1);
    // The device and key must move along with the user; otherwise messages would be encrypted for
    // keys the new owner does not hold.
    EXPECT_EQ(device, second.deviceId);
    EXPECT_EQ(p256dh, renewed.p256dh());
  }

  const std::string body = boost::json::serialize(boost::json::object{{"endpoint", ep}});
  EXPECT_EQ(call("DELETE", "/api/push/subscriptions", R"({"endpoint": "  "})", second.token).json().at("error"),
            "endpoint is required");
  // The answer is the same 204 as for a real removal, so only the lookup that follows shows that
  // the row survived.
  EXPECT_EQ(call("DELETE", "/api/push/subscriptions", body, first.token).status, 204);  // not theirs any more
  EXPECT_EQ(ownerOf(ep), second.id);
  EXPECT_EQ(call("DELETE", "/api/push/subscriptions", body, second.token).status, 204);
  EXPECT_EQ(ownerOf(ep), "");
}

TEST_P(PushApi, VapidKeyIsTheConfiguredPublicKey) {
  const TestUser user = server().createUser("member");
  auto res = call("GET", "/api/push/vapid-key", "", user.token);
  ASSERT_EQ(res.status, 200);
  // The whole object is compared, so the answer may hold no field besides the public key.
  EXPECT_EQ(res.json(), boost::json::parse(R"({"public_key": ")" + server().cfg().VAPIDPublicKey + "\"}"));
  // A 65-byte point is 520 bits, which at 6 bits a character takes 87 characters of base64url
  // without padding.
  EXPECT_EQ(res.json().at("public_key").as_string().size(), 87u);
}

// A sender without the per-user pause, so one user can send several test notifications.
class PushApiUnpaced : public PushApi {
 protected:
  void configureDeps(handler::Deps& deps) override {
    // Replaces the sender already in deps. The limits are read here, so a derived fixture has to
    // change them earlier, as PushApiShortQueue does in its constructor.
    deps.push = std::make_shared<push::PushService>(deps.db, deps.cfg, limits);
  }
  // Only the pause is named; the other limits keep their defaults.
  push::BackgroundLimits limits{.perUser = std::chrono::milliseconds(0)};
};

TEST_P(PushApiUnpaced, TestNotificationArrivesDecryptableAtTheDevice) {
  const TestUser user = server().createUser("member");
  ASSERT_EQ(call("POST", "/api/push/subscriptions", subscription(stub.endpoint("phone"), browser), user.token).status, 204);

  // An empty message, an empty body and broken JSON all fall back to the default text: this
  // request does not refuse bad JSON, unlike subscribing.
  struct Case {
    std::string body, expected;
  } cases[] = {
      {R"({"message": "hello from the tests"})", "hello from the tests"},
      {R"({"message": ""})", "Wandeloom test notification ✅"},
      {"", "Wandeloom test notification ✅"},
      {"{broken", "Wandeloom test notification ✅"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto res = call("POST", "/api/notifications/test", c.body, user.token);
    ASSERT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(res.body, R"({"message":"queued","success":true})");
    // n is the number of deliveries expected so far. Waiting for it before the next request makes
    // the last message in the stub the one for this case.
    ASSERT_TRUE(stub.waitFor(++n));
    // Opening the message with the browser's keys proves the encryption, and comparing the whole
    // object proves that no url or other field was added.
    EXPECT_EQ(browser.open(stub.messages().back().body),
              (boost::json::object{{"title", "Wandeloom"}, {"body", c.expected}}))
        << c.body;
  }
}

// On Linux /proc/self/task has one entry per thread, and directory_iterator leaves out the dot
// entries, so the distance is the thread count.
std::size_t threadsInProcess() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

TEST_P(PushApi, TestNotificationsArePacedPerUserByOneWorker) {
  const TestUser user = server().createUser("member");
  const TestUser other = server().createUser("member");
  // Taken before the first send, so an equal count at the end shows that the 101 requests left no
  // extra thread running.
  const std::size_t threadsBefore = threadsInProcess();
  std::map<int, int> statuses;
  // The user has no subscription, so the pause counts requests and not deliveries. The first is
  // queued and the other 99 get 429, which holds only while the loop finishes within the pause.
  for (int i = 0; i < 100; ++i) {
    auto res = call("POST", "/api/notifications/test", "", user.token);
    ++statuses[res.status];
    if (i == 0) EXPECT_EQ(res.body, R"({"message":"queued","success":true})");
    if (i == 1) {
      EXPECT_EQ(res.json(), boost::json::parse(
                                R"({"error":"test notification already sent, try again later","code":"HTTP_429"})"));
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 1}, {429, 99}}));
  EXPECT_EQ(call("POST", "/api/notifications/test", "", other.token).status, 200) << "the pause is per user";
  EXPECT_EQ(threadsInProcess(), threadsBefore);
}

// Built on the fixture without a pause, since otherwise the second request would get 429 before
// the queue could fill.
class PushApiShortQueue : public PushApiUnpaced {
 protected:
  // Runs during construction, before the server's dependencies are configured, so the sender is
  // built with the changed bound.
  PushApiShortQueue() { limits.queueBound = 1; }
};

TEST_P(PushApiShortQueue, SendsBeyondTheQueueAnswer503) {
  const TestUser user = server().createUser("member");
  ASSERT_EQ(call("POST", "/api/push/subscriptions", subscription(stub.endpoint("hangs"), browser), user.token).status, 204);
  // Set before the first send, so that the worker gets stuck on it and cannot empty the queue.
  stub.hang("hangs");
  // The first send must leave the queue before the second is made, hence the wait. The worker then
  // holds one, the second takes the only slot and the third is turned away. Without the wait the
  // first might still fill the slot and the second would be refused.
  ASSERT_EQ(call("POST", "/api/notifications/test", "", user.token).status, 200);
  ASSERT_TRUE(stub.waitFor(1));  // the worker is busy with the first send
  EXPECT_EQ(call("POST", "/api/notifications/test", "", user.token).status, 200);
  auto res = call("POST", "/api/notifications/test", "", user.token);
  EXPECT_EQ(res.json(), boost::json::parse(R"({"error":"busy, try again","code":"HTTP_503"})"));
}

TEST_P(PushApi, TheTwentyFirstSubscriptionDropsTheOldest) {
  const TestUser user = server().createUser("member");
  const TestUser other = server().createUser("member");
  // The same browser keys serve all endpoints, so the subscriptions of a user differ by endpoint
  // alone.
  auto subscribe = [&](const TestUser& u, const std::string& id) {
    EXPECT_EQ(call("POST", "/api/push/subscriptions", subscription(stub.endpoint(id), browser), u.token).status, 204);
  };
  // Made first, so it is the oldest row of all. Its survival at the end shows that the limit is
  // counted per user.
  subscribe(other, "other");
  // Fills the user's limit exactly, with e0 to e19.
  for (int i = 0; i < 20; ++i) subscribe(user, "e" + std::to_string(i));
  auto endpointsOf = [&](const TestUser& u) {
    std::set<std::string> out;
    db::Session s(server().db());
    model::queryRows(s, "SELECT endpoint FROM push_subscriptions WHERE user_id = ?", {u.id},
                     [&](const soci::row& r) { out.insert(model::getText(r, 0)); });
    return out;
  };
  EXPECT_EQ(endpointsOf(user).size(), 20u);
  subscribe(user, "e3");  // renewing one that is kept drops nothing
  EXPECT_EQ(endpointsOf(user).size(), 20u);

  // This would be the 21st, so e0 goes to make room while e1 stays and the total remains 20.
  subscribe(user, "e20");
  auto kept = endpointsOf(user);
  EXPECT_EQ(kept.size(), 20u);
  EXPECT_FALSE(kept.count(stub.endpoint("e0")));
  EXPECT_TRUE(kept.count(stub.endpoint("e1")));
  EXPECT_TRUE(kept.count(stub.endpoint("e20")));
  EXPECT_EQ(endpointsOf(other), std::set<std::string>{stub.endpoint("other")});
}

class NoVapidKeys : public PushApi {
  void configure(Config& cfg) override {
    // The override replaces the base version, so it has to call it to keep loopback deliveries
    // allowed.
    PushApi::configure(cfg);
    cfg.VAPIDPrivateKey.clear();
    cfg.VAPIDPublicKey.clear();
  }
};

TEST_P(NoVapidKeys, SubscriptionsAreKeptAndNothingIsSent) {
  const TestUser user = server().createUser("member");
  // Missing keys are not an error: the key comes back as an empty string, and subscribing and
  // asking for a test still succeed.
  EXPECT_EQ(call("GET", "/api/push/vapid-key", "", user.token).body, R"({"public_key":""})");
  EXPECT_EQ(call("POST", "/api/push/subscriptions", subscription(stub.endpoint("p"), browser), user.token).status, 204);
  EXPECT_EQ(call("POST", "/api/notifications/test", "", user.token).status, 200);
  EXPECT_EQ(ownerOf(stub.endpoint("p")), user.id);
}

// The handlers reach the sender only through Deps: a stand-in sees the test notification.
struct RecordingNotifier : push::Notifier {
  void sendToUser(const std::string& userId, const push::PushPayload& p) override { record(userId, p, false); }
  // Reports Queued without sending anything, so the handler takes its success path and the test
  // sees 200.
  push::BackgroundSend sendToUserInBackground(const std::string& userId, const push::PushPayload& p) override {
    record(userId, p, true);
    return push::BackgroundSend::Queued;
  }
  // Both send methods end here, and the last field tells which was used. The order of the fields
  // matters, because the test compares the whole list.
  void record(const std::string& userId, const push::PushPayload& p, bool background) {
    std::lock_guard lock(mu);
    calls.push_back({userId, p.title, p.body, p.url, background ? "background" : "inline"});
  }
  // Guards calls, which is written while the server handles a request and read by the test.
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
};

class PushApiWithStandIn : public PushApi {
 protected:
  // The fixture and Deps share the recorder, so the test can read what the handler passed to it.
  void configureDeps(handler::Deps& deps) override { deps.push = recorder; }
  std::shared_ptr<RecordingNotifier> recorder = std::make_shared<RecordingNotifier>();
};

TEST_P(PushApiWithStandIn, TestNotificationIsQueuedInTheBackgroundWithoutAUrl) {
  const TestUser user = server().createUser("member");
  EXPECT_EQ(call("POST", "/api/notifications/test", R"({"message": "hi"})", user.token).status, 200);
  std::lock_guard lock(recorder->mu);
  // Stops the test when nothing was recorded, since calls[0] would then read past the end.
  ASSERT_EQ(recorder->calls.size(), 1u);
  // The empty fourth field is the url, and "background" shows that the handler did not use the
  // inline send.
  EXPECT_EQ(recorder->calls[0], (std::vector<std::string>{user.id, "Wandeloom", "hi", "", "background"}));
}

// A derived fixture is a test suite of its own and does not inherit this line, so each one needs
// its own to run on the databases. The prefix may repeat because the suite names differ.
INSTANTIATE_TEST_SUITE_P(Db, PushApi, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, PushApiUnpaced, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, PushApiShortQueue, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, NoVapidKeys, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, PushApiWithStandIn, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
