/*
 * Counts rate-limited calls in one database row per key, so that instances share a window. A
 * single upsert both counts the call and returns the result, which leaves no gap for two instances
 * to act on the same count. The answer is yes, no with a waiting time, or empty when the caller
 * has to count by itself.
 */
#include "app/shared_limits.hpp"

#include <soci/soci.h>

#include <algorithm>

#include "core/log.hpp"
#include "db/database.hpp"

namespace wl::app {
namespace {

// One statement: a window that has ended starts again at 1, else the count grows. Both
// CASEs read the row as it was. The answer is the count and the seconds the window has left.
constexpr const char* kCount =
    "INSERT INTO rate_windows AS w (key, window_start, count) VALUES (:k, now(), 1) "
    "ON CONFLICT (key) DO UPDATE SET "
    "count = CASE WHEN w.window_start <= now() - CAST(:s1 AS integer) * interval '1 second' "
    "THEN 1 ELSE w.count + 1 END, "
    "window_start = CASE WHEN w.window_start <= now() - CAST(:s2 AS integer) * interval '1 second' "
    "THEN now() ELSE w.window_start END "
    "RETURNING CAST(count AS bigint), CAST(CEIL(EXTRACT(EPOCH FROM "
    "(window_start + CAST(:s3 AS integer) * interval '1 second' - now()))) AS bigint)";

class DatabaseWindows final : public http::SharedWindows {
 public:
  DatabaseWindows(db::Database& db, std::function<int()> live) : db_(db), live_(std::move(live)) {}

  std::optional<bool> allow(const std::string& key, int max, std::chrono::seconds window,
                            std::chrono::seconds* retryAfter) override {
    if (!db_.isPostgres() || live_() <= 1) return std::nullopt;
    long long count = 0;
    long long left = 0;
    try {
      db::Session s(db_);
      // Bound once for each of the three places where the statement names it.
      long long secs = window.count();
      s.sql() << kCount, soci::use(key, "k"), soci::use(secs, "s1"), soci::use(secs, "s2"),
          soci::use(secs, "s3"), soci::into(count), soci::into(left);
    } catch (const std::exception& e) {
      log::warn("rate limit: shared count failed, counting here", {{"error", e.what()}});
      return std::nullopt;
    }
    // The count includes this call: with max 10 the tenth passes and the eleventh is refused.
    // Refused calls still raise it but leave the window's start alone, so retrying does not
    // lengthen the wait.
    if (count <= max) return true;
    // A 60-second window begun 42.5 seconds ago has 17.5 left, which the query rounds up to 18.
    // The wait reported is at least 1 second.
    if (retryAfter) *retryAfter = std::chrono::seconds(std::max(1LL, left));
    return false;
  }

 private:
  db::Database& db_;
  std::function<int()> live_;
};

}  // namespace

std::shared_ptr<http::SharedWindows> databaseWindows(db::Database& db, std::function<int()> liveInstances) {
  return std::make_shared<DatabaseWindows>(db, std::move(liveInstances));
}

}  // namespace wl::app
