#include "app/background.hpp"

#include "push/push_service.hpp"
#include "reminders/todo_reminders.hpp"

namespace wl::app {

void ensurePushService(Services& services) {
  if (!services.push) services.push = std::make_shared<push::PushService>(services.db, services.cfg);
}

Background::Background(Services& services) {
  ensurePushService(services);
  push_ = services.push;
  reminders_ = std::make_unique<reminders::TodoReminders>(services.db, *push_, services.clock);
  reminders_->start();
}

Background::~Background() {
  reminders_->stop();
  push_->stop();
}

}  // namespace wl::app
