#include "app/statistics_upkeep.hpp"

#include "db/database.hpp"
#include "db/statistics.hpp"

namespace wl::app {

void StatisticsUpkeep::start() {
  std::lock_guard lock(mu_);
  if (loop_.joinable()) return;
  loop_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lk(m);
    for (;;) {
      wake.wait_for(lk, stop, period_, [] { return false; });
      if (stop.stop_requested()) return;
      pass();
    }
  });
}

void StatisticsUpkeep::stop() {
  std::lock_guard lock(mu_);
  if (!loop_.joinable()) return;
  loop_.request_stop();
  loop_.join();
  loop_ = std::jthread();
}

void StatisticsUpkeep::pass() {
  // Writes of other processes count too; without a feed, every pass looks.
  const auto versions = db_.currentVersions();
  const std::optional<std::uint64_t> now = versions ? std::optional(versions->data) : std::nullopt;
  if (now && seen_ == now) return;
  db::refreshStaleStatistics(db_);
  // The refresh is a write of its own: the version read after it is the one to compare with.
  const auto after = db_.currentVersions();
  seen_ = after ? std::optional(after->data) : std::nullopt;
}

}  // namespace wl::app
