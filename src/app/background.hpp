#pragma once
// Start-up step 11: the push service and the to-do reminder task. Made once by main (and by
// the in-process test server) before the HTTP application is built; destroying it stops the
// reminder loop and the push service's background sends, so nothing outlives the database.
#include <chrono>
#include <memory>
#include <thread>

#include "app/app.hpp"
#include "app/statistics_upkeep.hpp"

namespace wl::reminders {
class TodoReminders;
}

namespace wl::app {

// Makes services.push the real Web Push sender unless a stand-in is already there.
void ensurePushService(Services& services);

class Background {
 public:
  // Ensures the push service and makes the reminder task with it, a pass every `period`; starts
  // it at once (a pass at once) unless `startReminders` is false, when whoever leads the
  // background work starts it (LeaderWork). `services` need not outlive this object; what it
  // refers to must.
  // The statistics upkeep (a pass every `statisticsPeriod`) starts and stops with the reminders.
  explicit Background(Services& services, bool startReminders = true,
                      std::chrono::milliseconds period = std::chrono::seconds(60),
                      std::chrono::milliseconds statisticsPeriod = std::chrono::minutes(5));
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  reminders::TodoReminders& reminders() { return *reminders_; }
  // The periodic refresh of table statistics; started with the reminders, or by LeaderWork.
  StatisticsUpkeep& statistics() { return statistics_upkeep_; }

  // Start-up work no request waits for, begun once the server listens: the refresh of the
  // table statistics when start-up left it due.
  void serverListening();

 private:
  db::Database& db_;
  std::shared_ptr<push::Notifier> push_;
  std::unique_ptr<reminders::TodoReminders> reminders_;
  StatisticsUpkeep statistics_upkeep_;
  std::jthread statistics_;  // joined first on destruction
};

}  // namespace wl::app
