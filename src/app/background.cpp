/*
 * Owns the push sender, the reminder task and the statistics work over one database. The
 * constructor hands the sender to the reminder task, so teardown stops that task before the sender
 * it uses.
 */
#include "app/background.hpp"

#include "db/statistics.hpp"
#include "push/push_service.hpp"
#include "reminders/todo_reminders.hpp"

namespace wl::app {

void ensurePushService(Services& services) {
  if (!services.push) services.push = std::make_shared<push::PushService>(services.db, services.cfg);
}

Background::Background(Services& services, bool startReminders, std::chrono::milliseconds period,
                       std::chrono::milliseconds statisticsPeriod)
    : db_(services.db), statistics_upkeep_(services.db, statisticsPeriod) {
  ensurePushService(services);
  // Sharing ownership keeps the sender alive for the reminder task, which gets it by reference.
  push_ = services.push;
  reminders_ = std::make_unique<reminders::TodoReminders>(services.db, *push_, services.clock, period);
  if (startReminders) {
    reminders_->start();
    statistics_upkeep_.start();
  }
}

void Background::serverListening() {
  if (db_.statisticsDue() && !statistics_.joinable()) {
    statistics_ = std::jthread([&db = db_] { db::refreshStatistics(db); });
  }
}

Background::~Background() {
  if (statistics_.joinable()) statistics_.join();
  statistics_upkeep_.stop();
  reminders_->stop();
  push_->stop();
}

}  // namespace wl::app
