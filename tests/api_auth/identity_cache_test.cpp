// The authentication middleware keeps identities between requests; every write that changes
// what it keeps must show on the very next request.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>

#include "core/time.hpp"
#include "db/database.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

using test::HeaderList;

// Keeps a second database handle, opened on first use, beside the server's own, so that tests can
// make writes in which the server's handle takes no part.
class CachedIdentity : public test::ApiTest {
 protected:
  // The second connection goes first; left to the destructor of outside_, it would still be open
  // while the base class tears down.
  void TearDown() override {
    outside_.reset();
    test::ApiTest::TearDown();
  }
  void sql(const std::string& text, const std::string& id) {
    db::Session s(server().db());
    s.sql() << text, soci::use(id);
  }
  // The same through another connection, as an administrator's SQL or another server.
  void outsideSql(const std::string& text, const std::string& id) {
    if (!outside_) outside_ = server().openOutside();
    db::Session s(*outside_);
    s.sql() << text, soci::use(id);
  }
  // A new client for each call leaves nothing to carry over between requests but what the server
  // itself holds.
  int status(const std::string& method, const std::string& path, const std::string& token,
             const std::string& body = "") {
    auto c = client();
    c.setBearer(token);
    return c.request(method, path, body).status;
  }

 private:
  std::unique_ptr<db::Database> outside_;
};

TEST_P(CachedIdentity, EveryWriteToWhatItHoldsShowsOnTheNextRequest) {
  const auto admin = server().createUser("admin");
  struct Case {
    const char* name;
    // Changes `user` (whose token was just used) through the API or straight in the database.
    std::function<void(const test::TestUser& user)> change;
    const char* path;  // then this answers `after`
    int before, after;
  };
  // An ASSERT inside these lambdas leaves only the lambda, so after a failed change the loop still
  // goes on to the final check.
  const Case cases[] = {
      {"revoked through the API",
       [&](const test::TestUser& u) { ASSERT_EQ(status("DELETE", "/api/devices/" + u.deviceId, u.token), 204); },
       "/api/preferences", 200, 401},
      {"revoked in the database",
       [&](const test::TestUser& u) { sql("UPDATE device_tokens SET revoked_at = created_at WHERE id = :id", u.deviceId); },
       "/api/preferences", 200, 401},
      {"promoted", [&](const test::TestUser& u) {
         // The admin's token makes the change, so the cached identity of a different caller has to
         // give way. The probe is /api/users because a member gets 403 there and an admin 200.
         ASSERT_EQ(status("PUT", "/api/users/" + u.id, admin.token, R"({"role":"admin"})"), 200);
       }, "/api/users", 403, 200},
      {"deactivated", [&](const test::TestUser& u) {
         ASSERT_EQ(status("PUT", "/api/users/" + u.id, admin.token, R"({"is_active":false})"), 200);
       }, "/api/preferences", 200, 401},
      {"soft-deleted",
       [&](const test::TestUser& u) { sql("UPDATE users SET deleted_at = created_at WHERE id = :id", u.id); },
       "/api/preferences", 200, 401},
      {"device removed",
       [&](const test::TestUser& u) { sql("DELETE FROM device_tokens WHERE id = :id", u.deviceId); },
       "/api/preferences", 200, 401},
      {"revoked by another connection",
       [&](const test::TestUser& u) {
         // A cache cleared only by writes through the server's own handle would miss this one and
         // go on answering 200.
         outsideSql("UPDATE device_tokens SET revoked_at = created_at WHERE id = :id", u.deviceId);
       },
       "/api/preferences", 200, 401},
      {"deactivated by another connection",
       [&](const test::TestUser& u) { outsideSql("UPDATE users SET is_active = false WHERE id = :id", u.id); },
       "/api/preferences", 200, 401},
      {"promoted by another connection",
       [&](const test::TestUser& u) { outsideSql("UPDATE users SET role = 'admin' WHERE id = :id", u.id); },
       "/api/users", 403, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes are lasting, so each case starts with a fresh member and token.
    const auto user = server().createUser("member");
    ASSERT_EQ(status("GET", c.path, user.token), c.before);
    ASSERT_EQ(status("GET", c.path, user.token), c.before);  // now served from the cache
    c.change(user);
    // A single request with no wait before it: a stale identity would give the old status again.
    EXPECT_EQ(status("GET", c.path, user.token), c.after);
  }
}

TEST_P(CachedIdentity, LastSeenIsRefreshedAfterAnOutsideWriteMovedItBack) {
  const auto user = server().createUser("member");
  auto lastSeen = [&] {
    db::Session s(server().db());
    std::string text;
    soci::indicator ind = soci::i_null;
    s.sql() << "SELECT " + server().db().ts("last_seen_at") + " FROM device_tokens WHERE id = :id",
        soci::into(text, ind), soci::use(user.deviceId);
    return ind == soci::i_ok ? parseTimestamp(text) : std::nullopt;
  };
  ASSERT_EQ(status("GET", "/api/preferences", user.token), 200);
  ASSERT_EQ(status("GET", "/api/preferences", user.token), 200);
  ASSERT_TRUE(lastSeen());
  // Ten minutes is past the five-minute limit on last-seen writes. The requests above have just
  // stamped the device, so a server that trusted a remembered time would skip the write and leave
  // this old value.
  const std::string old = formatSqlTimestamp(now() - std::chrono::minutes(10));
  {
    db::Session s(server().db());
    s.sql() << "UPDATE device_tokens SET last_seen_at = :t WHERE id = :id", soci::use(old),
        soci::use(user.deviceId);
  }
  ASSERT_EQ(status("GET", "/api/preferences", user.token), 200);
  ASSERT_TRUE(lastSeen());
  // The moved-back value is ten minutes old and fails this bound; only a new write passes.
  EXPECT_GT(*lastSeen(), now() - std::chrono::minutes(1));
}

INSTANTIATE_TEST_SUITE_P(Db, CachedIdentity, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
