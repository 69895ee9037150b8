#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "core/metrics.hpp"
#include "core/version.hpp"
#include "db/settings.hpp"
#include "handler/auth.hpp"
#include "hub/pending_binding.hpp"
#include "pairing/offer.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

namespace json = boost::json;
using test::HeaderList;

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class Account : public test::ApiTest {};

TEST_P(Account, MeShowsTheCallerWithoutSecrets) {
  const auto u = server().createUser("sharer");
  auto http = client();
  const auto res = http.get("/api/auth/me", bearer(u.token));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto me = res.json().as_object();
  EXPECT_EQ(me.at("id"), json::value(u.id));
  EXPECT_EQ(me.at("role"), "sharer");
  EXPECT_FALSE(me.contains("password_hash"));
  EXPECT_FALSE(me.contains("api_token_hash"));
  EXPECT_EQ(me.at("preferences"), json::object{});
}

TEST_P(Account, NewApiTokenReplacesTheOldAndRevokeEndsIt) {
  const auto u = server().createUser("member");
  auto http = client();
  auto mint = [&] {
    const auto res = http.post("/api/auth/token", "", bearer(u.token));
    EXPECT_EQ(res.status, 200) << res.body;
    return std::string(res.json().at("token").as_string());
  };
  const std::string first = mint();
  const std::string second = mint();
  EXPECT_NE(first, second);
  const auto old = http.get("/api/preferences", bearer(first));
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.json().at("error"), "invalid API token");
  EXPECT_EQ(http.get("/api/preferences", bearer(second)).status, 200);

  EXPECT_EQ(http.del("/api/auth/token", "", bearer(u.token)).status, 204);
  EXPECT_EQ(http.get("/api/preferences", bearer(second)).status, 401);
}

TEST_P(Account, LogoutClearsTheCookieOnly) {
  const auto u = server().createUser("member");
  auto http = client();
  const auto res = http.post("/api/auth/logout", "", bearer(u.token));
  EXPECT_EQ(res.status, 204);
  const std::string cookie = res.header("Set-Cookie");
  EXPECT_EQ(cookie.rfind("wandeloom_session=;", 0), 0u) << cookie;
  for (const char* part : {"Path=/", "Expires=", "HttpOnly", "Secure", "SameSite=Lax"}) {
    EXPECT_NE(cookie.find(part), std::string::npos) << part << " in " << cookie;
  }
}

TEST_P(Account, PreferencesAreReplacedWhole) {
  const auto u = server().createUser("member");
  auto http = client();
  EXPECT_EQ(http.get("/api/preferences", bearer(u.token)).body, "{}");

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"object", R"({"theme":"dark","lang":"ja"})", 200, R"({"theme":"dark","lang":"ja"})"},
      {"replacement drops old keys", R"({"lang":"en"})", 200, R"({"lang":"en"})"},
      {"array refused", "[1,2]", 400, R"({"error":"invalid request body","code":"HTTP_400"})"},
      {"not json refused", "theme=dark", 400, R"({"error":"invalid request body","code":"HTTP_400"})"},
      {"empty object", "{}", 200, "{}"},
  };
  for (const auto& c : cases) {
    const auto res = http.put("/api/preferences", c.body, bearer(u.token));
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.answer) << c.name;
  }
  EXPECT_EQ(http.get("/api/preferences", bearer(u.token)).body, "{}");
}

class AdminSettings : public test::ApiTest {
 protected:
  void configure(Config& cfg) override { cfg.setWorkspaceName("Home"); }
};

TEST_P(AdminSettings, OnlyAdministratorsReachTheArea) {
  const std::string member = server().createUserWithToken("member");
  const std::string sharer = server().createUserWithToken("sharer");
  auto http = client();
  const std::string forbidden = R"({"error":"admin only","code":"FORBIDDEN"})";
  for (const auto& token : {member, sharer}) {
    EXPECT_EQ(http.get("/api/admin/settings", bearer(token)).body, forbidden);
    EXPECT_EQ(http.put("/api/admin/settings", "{}", bearer(token)).body, forbidden);
    EXPECT_EQ(http.get("/api/admin/other", bearer(token)).status, 403);
    EXPECT_EQ(http.get("/api/admin/status", bearer(token)).body, forbidden);
  }
  EXPECT_EQ(http.get("/api/admin/status").status, 401);
}

TEST_P(AdminSettings, StatusAnswersVersionAddressTunnelAndPendingCode) {
  const std::string admin = server().createUserWithToken("admin");
  const std::string before = metrics::tunnelStateName();
  auto http = client();
  const std::string version = std::string(kServerVersion);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string body;
  };
  const Case cases[] = {
      {"nothing known yet", [] {},
       R"({"version":")" + version + R"(","public_url":"","tunnel":{"state":")" + before + R"("},"binding":null})"},
      {"tunnel address and state",
       [&] {
         db::SaveSetting(server().db(), "connect_public_url", "https://a.example");
         metrics::setTunnelState("reconnecting");
       },
       R"({"version":")" + version + R"(","public_url":"https://a.example","tunnel":{"state":"reconnecting"},"binding":null})"},
      {"custom address wins; a binding waits",
       [&] {
         db::SaveSetting(server().db(), "connect_custom_url", "https://mine.example");
         metrics::setTunnelState("custom");
         hub::setPendingBinding({"WXYZ-1234", "https://hub.example.test/device", *parseTimestamp("2026-12-18T05:00:00Z")});
       },
       R"({"version":")" + version + R"(","public_url":"https://mine.example","tunnel":{"state":"custom"},)"
       R"("binding":{"user_code":"WXYZ-1234","verification_uri":"https://hub.example.test/device","expires_at":"2026-12-18T05:00:00Z"}})"},
      {"the run ended", [] { hub::clearPendingBinding(); },
       R"({"version":")" + version + R"(","public_url":"https://mine.example","tunnel":{"state":"custom"},"binding":null})"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto res = http.get("/api/admin/status", bearer(admin));
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(http.get("/health").body.find("WXYZ"), std::string::npos) << c.name;
  }
  metrics::setTunnelState(before);
}

TEST_P(AdminSettings, UpdatesArePublishedAtOnce) {
  const std::string admin = server().createUserWithToken("admin");
  auto http = client();
  const auto initial = http.get("/api/admin/settings", bearer(admin));
  ASSERT_EQ(initial.status, 200);
  EXPECT_EQ(initial.body,
            R"({"workspace_name":"Home","connect_public_url":"","google_places_key_set":false,"google_places_key_tail":""})");

  const std::string key = "AIzaSyA-0123456789abcdefghijklmnopqrstu";  // 39 characters
  struct Case {
    const char* name;
    std::string body;
    std::string workspace;
    bool keySet;
    std::string tail;
  };
  const Case cases[] = {
      {"name and key", R"({"workspace_name":"Lodge","google_places_key":")" + key + R"("})", "Lodge", true, "rstu"},
      {"key and clear: key wins", R"({"workspace_name":"Lodge","google_places_key":"abc","google_places_key_clear":true})", "Lodge", true, "***"},
      {"clear only also clears the name", R"({"google_places_key_clear":true})", "", false, ""},
      {"new key replaces the old", R"({"workspace_name":"Cabin","google_places_key":"abcde"})", "Cabin", true, "bcde"},
      {"no key, no clear", R"({"workspace_name":"Cabin"})", "Cabin", true, "bcde"},
  };
  for (const auto& c : cases) {
    const auto res = http.put("/api/admin/settings", c.body, bearer(admin));
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    const auto next = http.get("/api/admin/settings", bearer(admin)).json();
    EXPECT_EQ(next, res.json()) << c.name;
    EXPECT_EQ(next.at("workspace_name"), json::value(c.workspace)) << c.name;
    EXPECT_EQ(next.at("google_places_key_set"), c.keySet) << c.name;
    EXPECT_EQ(next.at("google_places_key_tail"), json::value(c.tail)) << c.name;
  }
  EXPECT_EQ(server().cfg().googlePlacesKey(), "abcde");
  EXPECT_EQ(db::ResolveSetting(&server().db(), "workspace_name"), "Cabin");
  EXPECT_EQ(db::ResolveSetting(&server().db(), "google_places_api_key"), "abcde");

  EXPECT_EQ(http.put("/api/admin/settings", R"({"workspace_name":5})", bearer(admin)).status, 400);
  EXPECT_EQ(http.put("/api/admin/settings", "nope", bearer(admin)).status, 400);
}

TEST_P(AdminSettings, ConnectURLPrefersTheCustomOne) {
  const std::string admin = server().createUserWithToken("admin");
  db::SaveSetting(server().db(), "connect_public_url", "https://a.example");
  auto http = client();
  EXPECT_EQ(http.get("/api/admin/settings", bearer(admin)).json().at("connect_public_url"), "https://a.example");
  db::SaveSetting(server().db(), "connect_custom_url", "https://mine.example");
  EXPECT_EQ(http.get("/api/admin/settings", bearer(admin)).json().at("connect_public_url"), "https://mine.example");
}

TEST(AccountHelpers, SecretMaskTail) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"abc", "***"}, {"abcd", "****"}, {"abcde", "bcde"},
      {"AIzaSyA-0123456789abcdefghijklmnopqrstu", "rstu"},
  };
  for (const auto& [secret, want] : cases) EXPECT_EQ(handler::secretMaskTail(secret), want) << secret;
}

TEST(AccountHelpers, WorkspaceNameFallsBackToHostName) {
  Config cfg;
  cfg.setWorkspaceName("Trips");
  EXPECT_EQ(pairing::workspaceName(cfg), "Trips");
  cfg.setWorkspaceName("");
  EXPECT_FALSE(pairing::workspaceName(cfg).empty());
}

INSTANTIATE_TEST_SUITE_P(Db, Account, test::DatabaseKinds(), test::DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, AdminSettings, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
