#pragma once
// The periodic refresh of table statistics (db/statistics.hpp): every `period` a pass that,
// when anything was written since the last one, refreshes the statistics of the tables that
// grew or shrank a lot. It runs in one process only: the one leading the background work
// (LeaderWork starts and stops it). A pass costs a count of each indexed table; the refresh,
// when one is due, a write turn.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace wl::db {
class Database;
}

namespace wl::app {

class StatisticsUpkeep {
 public:
  // `db` outlives this object.
  explicit StatisticsUpkeep(db::Database& db, std::chrono::milliseconds period = std::chrono::minutes(5))
      : db_(db), period_(period) {}
  ~StatisticsUpkeep() { stop(); }
  StatisticsUpkeep(const StatisticsUpkeep&) = delete;
  StatisticsUpkeep& operator=(const StatisticsUpkeep&) = delete;

  // Starts the loop (the first pass one period from now); a running loop is left alone.
  void start();
  // Stops and joins the loop; a pass under way finishes first.
  void stop();

 private:
  void pass();
  db::Database& db_;
  const std::chrono::milliseconds period_;
  std::mutex mu_;  // serialises start() and stop()
  std::jthread loop_;
  std::optional<std::uint64_t> seen_;  // loop thread only: the data version of the last pass
};

}  // namespace wl::app
