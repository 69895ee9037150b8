#include <soci/soci.h>

#include "db/settings.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

class Settings : public testing::BackendTest {
 protected:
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
  SaveSetting(db(), "k", "");
  EXPECT_EQ(rows("k"), 1);
  EXPECT_EQ(ResolveSetting(&db(), "k"), "");
}

TEST_P(Settings, TransactionOverloadsShareTheTransaction) {
  {
    Tx tx(db());
    SaveSetting(tx, "k", "in-tx");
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
  EXPECT_EQ(GetOrCreateSessionSecret(db(), ""), "");
  EXPECT_EQ(GetOrCreateSessionSecret(db(), "from-env"), "from-env");
  // The media key still works for this run; it just is not kept.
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
  EXPECT_EQ(GetOrCreateSecret(db()), first);

  SaveSetting(db(), "media_url_secret", "rotated-by-operator");
  EXPECT_EQ(GetOrCreateSecret(db()), "rotated-by-operator");
}

INSTANTIATE_TEST_SUITE_P(Backends, Settings, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
