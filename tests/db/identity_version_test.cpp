// The identity version tells the authentication cache when users or device_tokens changed.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include "db/database.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

TEST(IdentityWrites, StatementsThatMayWriteTheIdentityTables) {
  struct Case {
    const char* sql;
    bool writes;
  };
  // Matching ignores case and quotes but needs the whole name, so group_users_x and user_id do not
  // count. A doubtful statement counts as a write, since a missed one would leave stale users in
  // the cache.
  const Case cases[] = {
      {"UPDATE device_tokens SET last_seen_at = :t WHERE id = :id", true},
      {"update \"users\" set role = :p1 where id = :p2", true},
      {"  DELETE FROM users WHERE id = :id", true},
      {"INSERT INTO device_tokens (id) SELECT id FROM users", true},
      {"WITH x AS (SELECT 1) UPDATE users SET is_active = false", true},
      {"ALTER TABLE users ADD COLUMN x TEXT", true},
      {"SELECT id FROM users WHERE id = :id", false},
      {"select * from device_tokens", false},
      {"UPDATE places SET name = :n", false},
      {"UPDATE trips SET title = 'users'", true},  // a false alarm costs one reload
      {"UPDATE group_users_x SET a = 1", false},
      {"DELETE FROM trip_members WHERE user_id = :u", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::writesIdentityTables(c.sql), c.writes) << c.sql;
}

// Adds nothing to the fixture but a suite name of its own.
class IdentityVersion : public testing::BackendTest {};

// The second move matters because a reader could load the old rows under the first one while the
// transaction is still open; after the connection returns, that copy no longer matches.
TEST_P(IdentityVersion, MovesWhenAWriteStartsAndAgainWhenItsConnectionIsReturned) {
  {
    Session s(db());
    s.sql() << "CREATE TABLE users (id TEXT, role TEXT)";
    s.sql() << "CREATE TABLE notes (id TEXT)";
  }
  const auto v0 = db().identityVersion();
  {
    Session s(db());
    s.sql() << "SELECT COUNT(*) FROM users";
    s.sql() << "INSERT INTO notes (id) VALUES ('a')";
  }
  // Reading users and writing notes both leave the version alone.
  EXPECT_EQ(db().identityVersion(), v0);

  // Declared outside the block so that it can be compared once the transaction has ended.
  std::uint64_t during = 0;
  {
    Tx tx(db());
    tx.sql() << "INSERT INTO users (id, role) VALUES ('u', 'member')";
    during = db().identityVersion();
    EXPECT_GT(during, v0);
    tx.commit();
  }
  EXPECT_GT(db().identityVersion(), during);

  const auto v1 = db().identityVersion();
  {
    Tx tx(db());  // rolled back: still counted, never missed
    tx.sql() << "UPDATE users SET role = 'admin'";
  }
  EXPECT_GT(db().identityVersion(), v1);
}

INSTANTIATE_TEST_SUITE_P(Backends, IdentityVersion, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
