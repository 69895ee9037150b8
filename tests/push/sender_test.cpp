// The Web Push sender against a loopback stand-in push service: what goes on the wire, what
// each answer does to the stored subscription, revoked devices, hanging services, shutdown, and
// an independent implementation (Node.js web-push / http_ece) reading what we sent.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/database.hpp"
#include "model/record.hpp"
#include "push/push_service.hpp"
#include "push/subscriptions.hpp"
#include "support/log_capture.hpp"
#include "support/push_stub.hpp"
#include "support/test_server.hpp"

namespace wl::test {
namespace {

namespace fs = std::filesystem;

// Tests store rows with `subscribe`, call the sender, then read the outcome from `stub.messages()`
// and `row()`. Several of them edit `server.cfg()` after the sender was built and expect the next
// send to obey, so the sender has to read its settings at send time rather than copy them when
// constructed.
class PushSender : public ::testing::Test {
 protected:
  // The stand-in push service listens on loopback, which deliveries refuse unless allowed.
  PushSender() { server.cfg().FetchAllowPrivate = true; }

  // A user with a subscription at the stand-in under `id`; returns the subscriber.
  Subscriber subscribe(const TestUser& user, const std::string& id) {
    // A default-constructed Subscriber brings its own key pair and secret. Just the public key and
    // `auth` go into the database; the caller needs the returned object, which holds the private
    // key, to open what the stub received.
    Subscriber s;
    push::saveSubscription(server.db(), user.id, user.deviceId, stub.endpoint(id), s.p256dh(), s.auth);
    return s;
  }
  // (exists, last_used_at set) of the subscription at `id`.
  std::pair<bool, bool> row(const std::string& id) {
    db::Session s(server.db());
    std::pair<bool, bool> out{false, false};
    // The callback runs per matching row, so with no row `out` stays {false, false}. That tells a
    // deleted subscription from one that is kept but was never stamped, which gives {true, false}.
    model::queryRows(s, "SELECT last_used_at FROM push_subscriptions WHERE endpoint = ?", {stub.endpoint(id)},
                     [&](const soci::row& r) { out = {true, model::getOptText(r, 0).has_value()}; });
    return out;
  }

  // Declaration order matters: members are destroyed in reverse, so the sender goes first, while
  // the database and the stub it delivers to still exist.
  TestServer server;
  PushServiceStub stub;
  push::PushService sender{server.db(), server.cfg()};
};

TEST_F(PushSender, PostsOneEncryptedMessageWithTheFixedHeaders) {
  const TestUser user = server.createUser("member");
  const Subscriber sub = subscribe(user, "a");
  // `sendToUser` delivers before it returns, which is why the stub can be read straight afterwards
  // without waiting.
  sender.sendToUser(user.id, {"⏰ Ferry", "Kyoto", "/trips/t1/todos"});

  const auto got = stub.messages();
  ASSERT_EQ(got.size(), 1u);
  // Both sides are compared as parsed JSON, so key order and spacing do not matter here.
  EXPECT_EQ(sub.open(got[0].body), boost::json::parse(R"({"title":"⏰ Ferry","body":"Kyoto","url":"/trips/t1/todos"})"));
  EXPECT_EQ(got[0].headers.at("ttl"), "30");
  EXPECT_EQ(got[0].headers.at("content-encoding"), "aes128gcm");
  // `rfind(text, 0)` looks at position 0 alone, so a result of 0 means "starts with".
  EXPECT_EQ(got[0].headers.at("authorization").rfind("vapid t=", 0), 0u);
  EXPECT_EQ(got[0].headers.count("urgency"), 0u);
  EXPECT_EQ(got[0].headers.count("topic"), 0u);
}

TEST_F(PushSender, AnswerDecidesTheSubscriptionsFate) {
  // Three outcomes: 2xx stamps `last_used_at`, 404 and 410 delete the row without a log line, and
  // other answers keep the row unstamped and log the status. The 302 is reported as 302, so a
  // redirect counts as a failed answer and is not followed.
  struct Case {
    int status;
    bool kept, stamped;
    const char* log;
  } cases[] = {
      {201, true, true, nullptr},
      {404, false, false, nullptr},
      {410, false, false, nullptr},
      {429, true, false, "push: endpoint returned non-2xx"},
      {500, true, false, "push: endpoint returned non-2xx"},
      {302, true, false, "push: endpoint returned non-2xx"},
  };
  for (const auto& c : cases) {
    // Each status gets its own endpoint id, such as "s404", so an answer set for one case cannot
    // affect the next.
    const std::string id = "s" + std::to_string(c.status);
    const TestUser user = server.createUser("member");
    subscribe(user, id);
    stub.answer(id, c.status);
    LogCapture logs;
    sender.sendToUser(user.id, {"t", "b", ""});
    EXPECT_EQ(row(id), std::make_pair(c.kept, c.stamped)) << c.status;
    if (c.log) {
      // Read before the second send below, which could add another line to the same capture.
      auto lines = logs.withMsg(c.log);
      ASSERT_EQ(lines.size(), 1u) << c.status;
      EXPECT_EQ(lines[0].at("status"), c.status);
    }
    // A gone subscription is not tried again.
    const auto before = stub.messages().size();
    // The stub keeps messages from earlier cases, so the check is on growth: after 404 the count
    // stays the same, after 429 it rises by one.
    sender.sendToUser(user.id, {"t", "b", ""});
    EXPECT_EQ(stub.messages().size(), before + (c.kept ? 1 : 0)) << c.status;
  }
}

TEST_F(PushSender, RevokedDevicesAreSkippedNotDeleted) {
  const TestUser user = server.createUser("member");
  subscribe(user, "old-phone");
  // A copy keeps the same user id; only `deviceId` is replaced below, giving one user with two
  // devices.
  TestUser laptop = user;
  server.addDeviceToken(user.id);
  {
    db::Session s(server.db());
    // Finds the token just added by excluding the user's first device. This relies on the user
    // having exactly two tokens, since a further row would overwrite the id.
    model::queryRows(s, "SELECT id FROM device_tokens WHERE user_id = ? AND id <> ?", {user.id, user.deviceId},
                     [&](const soci::row& r) { laptop.deviceId = model::getText(r, 0); });
    model::exec(s, "UPDATE device_tokens SET revoked_at = ? WHERE id = ?", {now(), user.deviceId});
  }
  subscribe(laptop, "laptop");
  sender.sendToUser(user.id, {"t", "b", ""});
  const auto got = stub.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "laptop");
  EXPECT_TRUE(row("old-phone").first);
}

TEST_F(PushSender, WithoutKeysNothingIsSent) {
  const TestUser user = server.createUser("member");
  subscribe(user, "a");
  // Cleared after the subscription is stored, so the missing key is the one thing that can stop
  // this delivery.
  server.cfg().VAPIDPrivateKey.clear();
  LogCapture logs;
  sender.sendToUser(user.id, {"t", "b", ""});
  EXPECT_TRUE(stub.messages().empty());
  auto lines = logs.withMsg("push: VAPID keys not ready, skipping send");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("user_id"), user.id.c_str());
}

TEST_F(PushSender, EndpointsInsideTheServersNetworkAreNotPostedTo) {
  const TestUser user = server.createUser("member");
  subscribe(user, "a");
  // Takes back the permission given by the fixture's constructor; the stub's loopback address is
  // then refused before anything is posted.
  server.cfg().FetchAllowPrivate = false;
  LogCapture logs;
  sender.sendToUser(user.id, {"t", "b", ""});
  EXPECT_TRUE(stub.messages().empty());
  auto lines = logs.withMsg("push: send failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(std::string(lines[0].at("error").as_string()).find("non-public address"), std::string::npos);
  EXPECT_EQ(row("a"), std::make_pair(true, false)) << "a refused delivery keeps the subscription";
}

TEST_F(PushSender, OversizedPayloadFailsAloneAndIsLogged) {
  const TestUser user = server.createUser("member");
  subscribe(user, "a");
  LogCapture logs;
  // The title alone is 5000 bytes, more than the 4096 allowed for a whole encrypted message, so
  // the failure comes before any request. It must end up in the log and not as an exception from
  // `sendToUser`.
  sender.sendToUser(user.id, {std::string(5000, 'x'), "b", ""});
  EXPECT_TRUE(stub.messages().empty());
  EXPECT_EQ(logs.withMsg("push: send failed").size(), 1u);
  EXPECT_EQ(row("a"), std::make_pair(true, false));
}

// Takes the 5-second deadline once: the hanging service costs one failed delivery, the next
// subscription is still served.
TEST_F(PushSender, AHangingServiceMeetsTheDeadline) {
  const TestUser user = server.createUser("member");
  subscribe(user, "hangs");
  subscribe(user, "works");
  stub.hang("hangs");
  LogCapture logs;
  sender.sendToUser(user.id, {"t", "b", ""});
  auto failed = logs.withMsg("push: send failed");
  ASSERT_EQ(failed.size(), 1u);
  // The stub also records the request it leaves hanging, hence two messages although one delivery
  // succeeded.
  EXPECT_EQ(stub.messages().size(), 2u);
  EXPECT_EQ(row("works"), std::make_pair(true, true));
  // A timeout says nothing about whether the subscription is gone, so the row stays, without a
  // stamp.
  EXPECT_EQ(row("hangs"), std::make_pair(true, false));
}

TEST_F(PushSender, StopCancelsBackgroundSendsAndRefusesNewOnes) {
  const TestUser user = server.createUser("member");
  subscribe(user, "hangs");
  stub.hang("hangs");
  sender.sendToUserInBackground(user.id, {"t", "b", ""});
  // Waits until the delivery has reached the stub. Without this, `stop` could run before anything
  // was in flight and there would be no cancelled send to log.
  ASSERT_TRUE(stub.waitFor(1));
  LogCapture logs;
  sender.stop();  // returns once the hanging delivery is cancelled
  EXPECT_EQ(logs.withMsg("push: send failed").size(), 1u);
  // A send requested after `stop` is dropped. The second `stop` comes before the count is read,
  // and also shows that stopping twice is allowed.
  sender.sendToUserInBackground(user.id, {"t", "b", ""});
  sender.stop();
  EXPECT_EQ(stub.messages().size(), 1u);
}

// --- Interoperability: Node.js web-push's http_ece decrypts, its jws verifies the token. ---

fs::path interopDir() {
  fs::path here = fs::path(__FILE__).parent_path();
  // `__FILE__` is relative when the compiler was given a relative path. It is then resolved from
  // the folder of the running executable, not the working directory, so the test can be started
  // from elsewhere.
  if (here.is_relative()) here = fs::read_symlink("/proc/self/exe").parent_path() / here;
  return here / "interop";
}

// Returns the command's standard output; callers that want error text too add `2>&1` to the
// command.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // `pclose` waits for the command and gives its wait status, not the plain exit code. Callers
  // should compare it with 0 only.
  status = ::pclose(p);
  return out;
}

TEST_F(PushSender, AnIndependentImplementationReadsWhatWeSend) {
  const fs::path dir = interopDir();
  int status = 0;
  // The shell itself reports a non-zero status when it cannot find `node`, so a missing program
  // leads to a skip and not a failure.
  run("node --version >/dev/null 2>&1", status);
  if (status != 0) GTEST_SKIP() << "node is not installed; scripts/test installs it";
  if (!fs::exists(dir / "node_modules" / "web-push") || !fs::exists(dir / "node_modules" / "http_ece")) {
    GTEST_SKIP() << "npm modules missing: run `npm ci` in " << dir.string() << " (scripts/test does)";
  }

  // With an https address the token's `sub` claim is this URL; otherwise it would be the mailto
  // placeholder and the check below would not match.
  server.cfg().PublicAppURL = "https://trips.example.org";
  const TestUser user = server.createUser("member");
  const Subscriber sub = subscribe(user, "interop");
  const push::PushPayload payload{"⏰ Book the ferry", "Islands 2027", "/trips/abc/todos"};
  sender.sendToUser(user.id, payload);
  const auto got = stub.messages();
  ASSERT_EQ(got.size(), 1u);

  boost::json::object headers;
  for (const auto& [k, v] : got[0].headers) headers[k] = v;
  const fs::path capture = server.dataDir() / "capture.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it. The body and private key are binary, so they are written as
  // base64url to fit in JSON.
  std::ofstream(capture) << boost::json::serialize(boost::json::object{
      {"body", crypto::base64UrlEncode(got[0].body)},
      {"headers", headers},
      {"receiver_private", crypto::base64UrlEncode(sub.keys.privateKey)},
      {"auth", sub.auth}});

  const std::string out = run("node " + (dir / "verify.js").string() + " " + capture.string() + " 2>&1", status);
  ASSERT_EQ(status, 0) << out;
  const auto result = boost::json::parse(out).as_object();
  // Compared as text, so the decrypted bytes must equal the payload exactly, including key order.
  EXPECT_EQ(result.at("plaintext").as_string(), push::payloadJson(payload));
  EXPECT_EQ(result.at("k").as_string(), server.cfg().VAPIDPublicKey.c_str());
  EXPECT_EQ(result.at("ttl").as_string(), "30");
  const auto& claims = result.at("claims").as_object();
  EXPECT_EQ(claims.at("aud").as_string(), stub.origin().c_str());
  EXPECT_EQ(claims.at("sub").as_string(), "https://trips.example.org");
  const auto exp = claims.at("exp").to_number<long long>();
  const auto ahead = exp - std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  // The token is made shortly before `now()` is read here, so a 12-hour lifetime shows as 43200
  // seconds or slightly less. The lower bound of 39600 leaves an hour of slack for a slow run.
  EXPECT_GT(ahead, 11 * 3600);
  EXPECT_LE(ahead, 12 * 3600);
}

}  // namespace
}  // namespace wl::test
