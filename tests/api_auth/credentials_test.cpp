/*
 * Sends a protected route many kinds of credential and checks the status and error text that come
 * back. The fixture signs session cookies with the running server's own secret and changes user
 * and device rows directly in its database, so a test can put an account into a state and then try
 * its token over HTTP. Further tests follow an API token from creation to use, the reach of signed
 * URLs, and how often the server writes a device's last-seen time. Each test runs once per
 * database kind.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <boost/json.hpp>

#include "auth/jwt.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "db/database.hpp"
#include "mediasign/mediasign.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

namespace json = boost::json;
using test::HeaderList;

// Bodies are compared as whole strings, and a Boost.JSON object keeps insertion order, so error
// must stay before code here as in the server's answer.
std::string errorBody(std::string_view error, std::string_view code) {
  return json::serialize(json::object{{"error", error}, {"code", code}});
}

class AuthCredentials : public test::ApiTest {
 protected:
  // Whole seconds since the epoch, the unit a JWT's exp claim uses; the cast drops the fraction.
  std::int64_t unixNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
  // Returns a ready name=value pair for a Cookie header. Signing with the server's configured
  // secret means that a refusal comes from the claims, not from the signature.
  std::string session(const json::object& claims) {
    return "wandeloom_session=" + auth::signSessionJWT(claims, server().cfg().JWTSecret);
  }
  // An empty b selects the form with one bound value, so an empty string can't be passed as the
  // second parameter.
  void exec(const std::string& sql, const std::string& a, const std::string& b = "") {
    db::Session s(server().db());
    if (b.empty()) {
      s.sql() << sql, soci::use(a);
    } else {
      s.sql() << sql, soci::use(a), soci::use(b);
    }
  }
};

// What a protected route answers: the preferences of a real user answer 200, an admitted
// caller without identity reaches the handler and gets its own 401 (code HTTP_401).
TEST_P(AuthCredentials, EachCredentialKindInOrder) {
  // Each account state gets its own user, since the changes last for the rest of the test and
  // alice must stay valid for the cases that expect 200.
  const auto alice = server().createUser("member");
  const auto revoked = server().createUser("member");
  exec("UPDATE device_tokens SET revoked_at = created_at WHERE id = :id", revoked.deviceId);
  const auto inactive = server().createUser("member");
  exec("UPDATE users SET is_active = false WHERE id = :id", inactive.id);
  const auto deleted = server().createUser("member");
  exec("UPDATE users SET deleted_at = created_at WHERE id = :id", deleted.id);

  const std::string goodSession = session({{"sub", alice.id}, {"exp", unixNow() + 3600}});
  const std::string goodJwt = goodSession.substr(goodSession.find('=') + 1);
  // Names a real user and has three well-formed parts, but declares HS512 and carries 64 filler
  // bytes as signature, the length of a SHA-512 digest.
  const std::string hs512 = crypto::base64UrlEncode(R"({"alg":"HS512","typ":"JWT"})") + "." +
                            crypto::base64UrlEncode(R"({"sub":")" + alice.id + R"("})") + "." +
                            crypto::base64UrlEncode(std::string(64, 'x'));
  // The trailing dot leaves the third part empty, the form of an unsigned token.
  const std::string algNone = crypto::base64UrlEncode(R"({"alg":"none"})") + "." +
                              crypto::base64UrlEncode(R"({"sub":")" + alice.id + R"("})") + ".";

  struct Case {
    const char* name;
    HeaderList headers;
    int status;
    std::string error;
  };
  // The error text shows how a credential was taken: "not logged in" when none is recognised,
  // "invalid device token" behind the wld_ prefix, "invalid API token" for the other bearer
  // values, "invalid session" for a cookie. So a session JWT sent as bearer is judged as an API
  // token, and a bad Authorization header isn't rescued by a good cookie.
  const Case cases[] = {
      {"nothing", {}, 401, "not logged in"},
      {"lower-case bearer scheme", {{"Authorization", "bearer " + alice.token}}, 401, "not logged in"},
      {"basic scheme", {{"Authorization", "Basic dXNlcjpwYXNz"}}, 401, "not logged in"},
      {"device token", {{"Authorization", "Bearer " + alice.token}}, 200, ""},
      {"unknown device token", {{"Authorization", "Bearer wld_" + std::string(64, 'a')}}, 401, "invalid device token"},
      {"revoked device token", {{"Authorization", "Bearer " + revoked.token}}, 401, "invalid device token"},
      {"inactive user's device", {{"Authorization", "Bearer " + inactive.token}}, 401, "invalid device token"},
      {"deleted user's device", {{"Authorization", "Bearer " + deleted.token}}, 401, "invalid device token"},
      {"unknown API token", {{"Authorization", "Bearer wlk_" + std::string(64, 'b')}}, 401, "invalid API token"},
      {"token with neither prefix", {{"Authorization", "Bearer whatever"}}, 401, "invalid API token"},
      {"session token as bearer", {{"Authorization", "Bearer " + goodJwt}}, 401, "invalid API token"},
      {"header wins over good cookie", {{"Authorization", "Bearer nope"}, {"Cookie", goodSession}}, 401, "invalid API token"},
      {"session cookie", {{"Cookie", goodSession}}, 200, ""},
      {"session without expiry", {{"Cookie", session({{"sub", alice.id}})}}, 200, ""},
      {"expired session", {{"Cookie", session({{"sub", alice.id}, {"exp", unixNow() - 10}})}}, 401, "invalid session"},
      {"session without sub", {{"Cookie", session({{"exp", unixNow() + 60}})}}, 401, "invalid session"},
      {"session of unknown user", {{"Cookie", session({{"sub", crypto::uuidV4()}})}}, 401, "invalid session"},
      {"session of inactive user", {{"Cookie", session({{"sub", inactive.id}})}}, 401, "invalid session"},
      {"HS512 session", {{"Cookie", "wandeloom_session=" + hs512}}, 401, "invalid session"},
      {"alg none session", {{"Cookie", "wandeloom_session=" + algNone}}, 401, "invalid session"},
      {"garbage cookie", {{"Cookie", "wandeloom_session=abc"}}, 401, "invalid session"},
      {"empty cookie", {{"Cookie", "wandeloom_session="}}, 401, "not logged in"},
  };
  auto http = client();
  for (const auto& c : cases) {
    const auto res = http.get("/api/preferences", c.headers);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    if (c.status == 401) {
      EXPECT_EQ(res.body, errorBody(c.error, "UNAUTHORIZED")) << c.name;
    }
  }
}

TEST_P(AuthCredentials, ApiTokenAuthenticates) {
  const auto bob = server().createUser("sharer");
  auto http = client();
  const auto created = http.post("/api/auth/token", "", {{"Authorization", "Bearer " + bob.token}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string apiToken(created.json().at("token").as_string());
  EXPECT_EQ(http.get("/api/preferences", {{"Authorization", "Bearer " + apiToken}}).status, 200);
}

TEST_P(AuthCredentials, SignedMediaURLAdmitsOnlyItsOwnPathWithoutIdentity) {
  const std::string secret = server().cfg().MediaURLSecret;
  ASSERT_FALSE(secret.empty());
  const std::string token = mediasign::Sign(secret, "/api/preferences", std::chrono::seconds(60));
  const std::string other = mediasign::Sign(secret, "/api/groups", std::chrono::seconds(60));
  auto http = client();

  // The signature covers the path alone, so an extra parameter such as size doesn't spoil the
  // token.
  const auto admitted = http.get("/api/preferences?size=original&st=" + token);
  EXPECT_EQ(admitted.status, 401);
  // The code field tells the two kinds of 401 apart; the status alone would not show that the
  // signature was accepted.
  EXPECT_EQ(admitted.body, errorBody("unauthorized", "HTTP_401"));

  const auto refused = http.get("/api/preferences?st=" + other);
  EXPECT_EQ(refused.body, errorBody("not logged in", "UNAUTHORIZED"));

  // Here the admitted caller shows as a 404: the handler runs, looks for a user and finds none.
  const auto me = http.get("/api/auth/me?st=" + mediasign::Sign(secret, "/api/auth/me", std::chrono::seconds(60)));
  EXPECT_EQ(me.status, 404);
  EXPECT_EQ(me.json().at("error"), "user not found");
}

TEST_P(AuthCredentials, DeviceLastSeenWrittenAtMostEveryFiveMinutes) {
  const auto carol = server().createUser("member");
  auto lastSeen = [&] {
    db::Session s(server().db());
    std::string text;
    // last_seen_at is NULL until the first request, and SOCI throws when it reads NULL without an
    // indicator.
    soci::indicator ind = soci::i_null;
    s.sql() << "SELECT " + server().db().ts("last_seen_at") + " FROM device_tokens WHERE id = :id",
        soci::into(text, ind), soci::use(carol.deviceId);
    return ind == soci::i_ok ? parseTimestamp(text) : std::nullopt;
  };
  auto setLastSeen = [&](std::chrono::seconds ago) {
    const std::string stamp = formatSqlTimestamp(now() - ago);
    db::Session s(server().db());
    s.sql() << "UPDATE device_tokens SET last_seen_at = :t WHERE id = :id", soci::use(stamp),
        soci::use(carol.deviceId);
  };
  auto http = client();
  const HeaderList auth{{"Authorization", "Bearer " + carol.token}};

  ASSERT_FALSE(lastSeen());
  ASSERT_EQ(http.get("/api/preferences", auth).status, 200);
  EXPECT_TRUE(lastSeen());

  // 100 seconds is inside the five-minute window, so the stored value must come back unchanged.
  setLastSeen(std::chrono::seconds(100));
  const auto recent = lastSeen();
  ASSERT_EQ(http.get("/api/preferences", auth).status, 200);
  EXPECT_EQ(lastSeen(), recent);

  setLastSeen(std::chrono::seconds(301));
  const auto stale = lastSeen();
  ASSERT_EQ(http.get("/api/preferences", auth).status, 200);
  ASSERT_TRUE(lastSeen());
  // With stale at now minus 301 s, a fresh write lands at least 301 s later, above the 300 s
  // bound; a skipped write would leave a difference of 0.
  EXPECT_GT(*lastSeen(), *stale + std::chrono::seconds(300));
}

INSTANTIATE_TEST_SUITE_P(Db, AuthCredentials, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
