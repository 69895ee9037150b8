// Administrator bootstrap on both backends.
#include <string>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "db/admin_bootstrap.hpp"
#include "db/migrations/migrations.hpp"
#include "migrations/fixture.hpp"

namespace wl::db {
namespace {

using testing::LogCapture;

class AdminBootstrap : public testing::OldLayoutTest {
 protected:
  // A complete configuration; tests blank single fields to see the bootstrap do nothing.
  Config config(const std::string& jwt = "jwt-secret") {
    Config c;
    c.JWTSecret = jwt;
    c.AdminEmail = "root@example.com";
    c.AdminPassword = "correct horse battery";
    return c;
  }
  // Does not filter on deleted_at, so soft-deleted rows count as well.
  long long admins() { return count("SELECT COUNT(*) FROM users WHERE email = 'root@example.com'"); }
};

TEST_P(AdminBootstrap, NeedsAllThreeSettings) {
  baseline();
  // The first pass has a password but no JWT secret, the second a secret but no password. Either
  // gap must prevent the account.
  for (const std::string jwt : {"", "x"}) {
    Config c = config(jwt);
    if (!jwt.empty()) c.AdminPassword.clear();
    BootstrapAdmin(db(), c);
    EXPECT_EQ(0, admins());
  }
}

TEST_P(AdminBootstrap, CreatesOnceWithCost10HashAndNeverLogsThePassword) {
  baseline();
  const Config c = config();
  LogCapture logs;
  BootstrapAdmin(db(), c);
  // Repeats the call as a second start would; the single row and single log line below show that
  // it changes nothing.
  BootstrapAdmin(db(), c);

  EXPECT_EQ(1, admins());
  EXPECT_EQ(1u, logs.count({"\"INFO\"", "bootstrap admin created", "root@example.com"}));
  EXPECT_EQ(1u, logs.lines().size()) << "the second start finds nothing to change";
  EXPECT_EQ(0u, logs.count({c.AdminPassword}));

  const std::string hash = text("SELECT password_hash FROM users WHERE email = 'root@example.com'");
  // The prefix names the bcrypt variant 2b and cost 10; the salt and digest after it differ from
  // run to run.
  EXPECT_EQ(0u, hash.rfind("$2b$10$", 0)) << hash;
  EXPECT_TRUE(crypto::bcryptVerify(c.AdminPassword, hash));
  EXPECT_FALSE(crypto::bcryptVerify("wrong", hash));
  // The flags are bound as numbers so that one query serves both databases.
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM users WHERE email = 'root@example.com' AND role = 'admin' "
                     "AND is_active = :a AND is_guest = :g AND name = ''",
                     1LL, 0LL));
}

TEST_P(AdminBootstrap, RepairsRoleAndActiveButKeepsExistingHash) {
  baseline();
  const std::string id = addUser("root@example.com", "member", false, /*active=*/false);
  // A marker that is no bcrypt hash: if the bootstrap hashed the configured password again, the
  // marker would be gone.
  exec("UPDATE users SET password_hash = 'kept' WHERE id = :i", id);

  LogCapture logs;
  BootstrapAdmin(db(), config());

  EXPECT_EQ(1u, logs.count({"bootstrap admin updated", "root@example.com"}));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM users WHERE id = :i AND role = 'admin' AND is_active = :a "
                     "AND password_hash = 'kept'",
                     id, 1LL));
}

// The lookup passes over the deleted row, so the bootstrap tries to create the account, and that
// fails with a logged error instead of an exception reaching the caller.
TEST_P(AdminBootstrap, SoftDeletedAccountIsNotFoundAndCreationFails) {
  baseline();
  const std::string id = addUser("root@example.com", "admin");
  exec("UPDATE users SET deleted_at = '2024-06-01 00:00:00+00:00' WHERE id = :i", id);

  LogCapture logs;
  BootstrapAdmin(db(), config());

  EXPECT_EQ(1u, logs.count({"\"ERROR\"", "bootstrap admin: create failed", "\"error\""}));
  // The one row counted is the deleted account; no second one was added beside it.
  EXPECT_EQ(1, admins());
}

INSTANTIATE_TEST_SUITE_P(Backends, AdminBootstrap, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
