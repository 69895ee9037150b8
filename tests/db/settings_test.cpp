/*
 * Checks reading and saving settings and the secrets that are created on first use and kept among
 * them. A read gives an override first, then the stored value, then empty text, and hides database
 * errors; a save reports them. The secret tests build on this: a new secret may be stored only
 * when the read truly found none, because replacing one after a failed read would lose the key in
 * use. Each test starts with an empty app_settings table.
 */
#include <soci/soci.h>

#include "db/settings.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

class Settings : public testing::BackendTest {
 protected:
  // The base SetUp has to come first, since db() is used right after it. The table is made by
  // hand, so these tests do not depend on the migrations; its primary key on key allows one row
  // per setting.
  void SetUp() override {
    BackendTest::SetUp();
    Session s(db());
    s.sql() << "CREATE TABLE app_settings (key text PRIMARY KEY, value text NOT NULL DEFAULT '')";
  }
  long long rows(const std::string& key) {
    Session s(db());
    long long n = 0;
    s.sql() << "SELECT COUNT(*) FROM app_settings WHERE key = :k", soci::use(key), soci::into(n);
    return n;
  }
};

// Accepts exactly 64 digits from 0-9 and a-f, the lower-case hex form of 32 bytes. Upper-case
// letters are refused.
bool isLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST_P(Settings, ResolveOverrideThenStoredThenEmpty) {
  SaveSetting(db(), "workspace_name", "Stored");
  struct Case {
    Database* db;
    std::string key, override, want;
  };
  // A null database is allowed and acts like one with nothing stored: the override still counts,
  // and without it the result is empty.
  std::vector<Case> cases = {
      {&db(), "workspace_name", "Env", "Env"},
      {&db(), "workspace_name", "", "Stored"},
      {&db(), "missing", "", ""},
      {nullptr, "workspace_name", "", ""},
      {nullptr, "workspace_name", "Env", "Env"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveSetting(c.db, c.key, c.override), c.want) << c.key << "/" << c.override;
  }
}

TEST_P(Settings, SaveTwiceKeepsOneRowWithSecondValue) {
  SaveSetting(db(), "k", "one");
  SaveSetting(db(), "k", "two");
  EXPECT_EQ(rows("k"), 1);
  EXPECT_EQ(ResolveSetting(&db(), "k"), "two");
  // Saving empty text keeps the row and does not delete the setting, though ResolveSetting gives
  // the same answer as for a missing key.
  SaveSetting(db(), "k", "");
  EXPECT_EQ(rows("k"), 1);
  EXPECT_EQ(ResolveSetting(&db(), "k"), "");
}

TEST_P(Settings, TransactionOverloadsShareTheTransaction) {
  {
    Tx tx(db());
    SaveSetting(tx, "k", "in-tx");
    // The value is not committed yet, so it can be read only through the same Tx.
    EXPECT_EQ(ResolveSetting(tx, "k"), "in-tx");
    EXPECT_EQ(ResolveSetting(tx, "absent"), "");
  }  // rolled back
  EXPECT_EQ(rows("k"), 0);
  {
    Tx tx(db());
    SaveSetting(tx, "k", "kept");
    tx.commit();
  }
  EXPECT_EQ(ResolveSetting(&db(), "k"), "kept");
}

TEST_P(Settings, ErrorsAreHiddenOnReadAndReportedOnSave) {
  {
    Session s(db());
    s.sql() << "DROP TABLE app_settings";
  }
  EXPECT_EQ(ResolveSetting(&db(), "k"), "");
  EXPECT_THROW(SaveSetting(db(), "k", "v"), std::runtime_error);
  // With the table gone, the session secret comes back empty instead of throwing, while
  // GetOrCreateSecret reports the failure. An override needs no table at all.
  EXPECT_EQ(GetOrCreateSessionSecret(db(), ""), "");
  EXPECT_EQ(GetOrCreateSessionSecret(db(), "from-env"), "from-env");
  EXPECT_THROW(GetOrCreateSecret(db(), kMediaUrlSecretKey), std::runtime_error);
}

// Makes every read of a setting fail on every pooled connection while writes still work, the
// shape of a transient error between the read and the write of a get-or-create.
class FailingSettingReads {
 public:
  explicit FailingSettingReads(Database& db) : db_(db) { set(true); }
  // Puts a transformation in place that leaves queries as they are, so the pooled connections read
  // normally again after the scope.
  ~FailingSettingReads() { set(false); }

 private:
  void set(bool failing) {
    // Any pooled connection may serve the next call, so each one gets the transformation.
    for (std::size_t i = 0; i < db_.poolSize(); ++i) {
      db_.pool().at(i).set_query_transformation([failing](const std::string& q) -> std::string {
        // Matches the start of the query text exactly. If the settings code words its SELECT
        // differently, reads will no longer fail and this helper has to follow.
        if (failing && q.rfind("SELECT value FROM app_settings", 0) == 0) {
          return "SELECT no_such_column FROM app_settings";
        }
        return q;
      });
    }
  }
  Database& db_;
};

TEST_P(Settings, AFailedReadNeverReplacesAStoredSecret) {
  SaveSetting(db(), kSessionSecretKey, "stored-session-key");
  SaveSetting(db(), kMediaUrlSecretKey, "stored-media-key");
  {
    // The inner block ends the failure before the checks below, which need working reads to see
    // what is stored.
    FailingSettingReads failing(db());
    EXPECT_EQ(GetOrCreateSessionSecret(db(), ""), "");
    EXPECT_THROW(GetOrCreateSecret(db(), kMediaUrlSecretKey), std::runtime_error);
  }
  EXPECT_EQ(ResolveSetting(&db(), kSessionSecretKey), "stored-session-key");
  EXPECT_EQ(ResolveSetting(&db(), kMediaUrlSecretKey), "stored-media-key");
}

TEST_P(Settings, AnEmptyStoredSecretIsReplaced) {
  // Empty text counts as no secret, so a fresh one is made even though the row exists.
  SaveSetting(db(), kMediaUrlSecretKey, "");
  EXPECT_TRUE(isLowerHex64(GetOrCreateSecret(db(), kMediaUrlSecretKey)));
}

TEST_P(Settings, SessionSecretIsCreatedOnceAndReused) {
  EXPECT_EQ(GetOrCreateSessionSecret(db(), "env-secret"), "env-secret");
  EXPECT_EQ(rows("session_secret"), 0);  // an override is never stored

  std::string first = GetOrCreateSessionSecret(db(), "");
  EXPECT_TRUE(isLowerHex64(first)) << first;
  EXPECT_EQ(ResolveSetting(&db(), "session_secret"), first);
  EXPECT_EQ(GetOrCreateSessionSecret(db(), ""), first);
  EXPECT_EQ(GetOrCreateSessionSecret(db(), "env-secret"), "env-secret");
}

TEST_P(Settings, MediaSecretIsCreatedOnceAndReused) {
  std::string first = GetOrCreateSecret(db(), kMediaUrlSecretKey);
  EXPECT_TRUE(isLowerHex64(first)) << first;
  EXPECT_EQ(ResolveSetting(&db(), "media_url_secret"), first);
  // Leaving out the key gives the same secret, so the media key is the default argument.
  EXPECT_EQ(GetOrCreateSecret(db()), first);

  // A stored value is used as it stands, even when it does not have the generated form of 64 hex
  // digits.
  SaveSetting(db(), "media_url_secret", "rotated-by-operator");
  EXPECT_EQ(GetOrCreateSecret(db()), "rotated-by-operator");
}

INSTANTIATE_TEST_SUITE_P(Backends, Settings, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
