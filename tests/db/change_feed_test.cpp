// The change feed counts what other connections commit, whichever process they belong to.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/change_feed.hpp"
#include "db/database.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

class ChangeFeedTest : public testing::BackendTest {
 protected:
  // The second handle closes first: the base class drops the PostgreSQL database, and no
  // connection should remain open on it by then.
  void TearDown() override {
    other_.reset();
    testing::BackendTest::TearDown();
  }
  // Another handle on the same database, as another process has.
  Database& other() {
    if (!other_) other_ = std::make_unique<Database>(GetParam(), url(), 1);
    return *other_;
  }
  // Starts the feed and polls up to 1000 times 10 ms, about ten seconds, for it to go live. Tests
  // create their tables before this call. EXPECT is used since ASSERT cannot return from a
  // function with a result.
  ChangeFeed& startedFeed() {
    db().startChangeFeed();
    ChangeFeed& feed = *db().changeFeed();
    for (int i = 0; i < 1000 && !feed.live(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(feed.live());
    return feed;
  }

 private:
  std::unique_ptr<Database> other_;
};

TEST_P(ChangeFeedTest, CommitsOfAnotherConnectionMoveTheNextSync) {
  {
    Session s(db());
    s.sql() << "CREATE TABLE users (id TEXT, role TEXT)";
    s.sql() << "CREATE TABLE notes (id TEXT)";
  }
  ChangeFeed& feed = startedFeed();
  const bool sqlite = GetParam() == Dialect::Sqlite;
  struct Case {
    const char* sql;
    bool data, identity;
  };
  // `data` has to move on each committed write; `identity` moves for notes only where the backend
  // cannot name the table. The last row shows that a read moves neither.
  const Case cases[] = {
      {"INSERT INTO notes (id) VALUES ('a')", true, sqlite},  // SQLite cannot tell the table
      {"UPDATE notes SET id = 'b'", true, sqlite},
      {"INSERT INTO users (id, role) VALUES ('u', 'member')", true, true},
      {"DELETE FROM users", true, true},
      {"SELECT COUNT(*) FROM users", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto before = feed.sync();
    ASSERT_TRUE(before);
    {
      // The scope ends before the next sync, so the statement is finished and its connection
      // returned.
      Session s(other());
      s.sql() << c.sql;
    }
    const auto after = feed.sync();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->data != before->data, c.data);
    EXPECT_EQ(after->identity != before->identity, c.identity);
  }
}

TEST_P(ChangeFeedTest, CurrentVersionsAddThisProcesssOwnWrites) {
  EXPECT_FALSE(db().currentVersions()) << "without a feed nothing may be kept";
  {
    Session s(db());
    s.sql() << "CREATE TABLE notes (id TEXT)";
  }
  startedFeed();
  const auto v0 = db().currentVersions();
  ASSERT_TRUE(v0);
  {
    // The version moves while the write is still open, so a result kept under v0 no longer
    // matches, and it must still be above v0 after the commit.
    Tx tx(db());
    tx.sql() << "INSERT INTO notes (id) VALUES ('a')";
    const auto during = db().currentVersions();
    ASSERT_TRUE(during);
    EXPECT_NE(during->data, v0->data) << "a write under way is not counted";
    tx.commit();
  }
  const auto v1 = db().currentVersions();
  ASSERT_TRUE(v1);
  EXPECT_GT(v1->data, v0->data);
  const auto v2 = db().currentVersions();
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->data, v1->data) << "moved with nothing written";
}

// Many threads asking at once share checks; none may be handed the answer of a check that
// began before a commit it came after.
TEST_P(ChangeFeedTest, ConcurrentSyncsEachSeeEveryCommitThatCameBefore) {
  {
    Session s(db());
    s.sql() << "CREATE TABLE notes (id TEXT)";
  }
  ChangeFeed& feed = startedFeed();
  constexpr int kCommits = 150;
  // before[k]: the data version a sync returned just before commit k began.
  std::vector<std::atomic<std::uint64_t>> before(kCommits + 1);
  std::atomic<int> committed{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0}, asked{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // Read before the sync: commit k is then known to have finished before the sync began.
        // Read afterwards, k could name a commit the sync had no chance to see.
        const int k = committed.load();
        const auto v = feed.sync();
        if (!v) continue;
        ++asked;
        // before[k] was taken before commit k, so a later sync must return more: if before[3] is
        // 7, a reader that saw k = 3 must get at least 8.
        if (k > 0 && v->data <= before[k].load()) ++stale;
      }
    });
  }
  for (int k = 1; k <= kCommits; ++k) {
    const auto v = feed.sync();
    ASSERT_TRUE(v);
    // Stored before `committed` is set to k, so a reader that sees k finds its slot filled.
    before[k] = v->data;
    {
      Session s(other());
      s.sql() << "INSERT INTO notes (id) VALUES ('n')";
    }
    committed = k;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(stale.load(), 0) << "syncs that missed a commit made before they began";
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeFeedTest, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
