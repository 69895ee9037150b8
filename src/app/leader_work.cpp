#include "app/leader_work.hpp"

#include "app/background.hpp"
#include "hub/identitybind.hpp"
#include "hub/ownerinvite.hpp"
#include "hub/updatecheck.hpp"
#include "reminders/todo_reminders.hpp"

namespace wl::app {

LeaderWork::LeaderWork(Services& services, Background& background, std::optional<std::string> serverID,
                       tunnel::tunnelprovision::Options tunnelOptions)
    : services_(services),
      background_(background),
      serverID_(std::move(serverID)),
      tunnelOptions_(std::move(tunnelOptions)) {}

LeaderWork::~LeaderWork() { lead(false); }

void LeaderWork::lead(bool on) {
  std::lock_guard lock(mu_);
  if (on == leading_) return;
  leading_ = on;
  namespace hub = wl::hub;
  if (on) {
    // In start-up order: reminders (11), update check (12), binding (13), tunnel (14).
    background_.reminders().resume();
    background_.statistics().start();
    services_.updates.setActive(true);
    if (serverID_) {
      binding_ = hub::identitybind::StartInBackground(services_.cfg, services_.db, *serverID_,
                                                      hub::identitybind::BindingName(services_.cfg));
    }
    tunnel_ = tunnel::tunnelprovision::Manager::StartManaged(
        services_.cfg, services_.db,
        [&cfg = services_.cfg, &db = services_.db](const std::string& url) { hub::ownerinvite::Publish(&db, cfg, url); },
        tunnelOptions_);
    return;
  }
  // The tunnel first: another instance may be about to open one for the same name.
  if (tunnel_) {
    tunnel_->Stop();
    tunnel_.reset();
  }
  binding_ = std::jthread();  // stops and joins a binding still running
  services_.updates.setActive(false);
  background_.reminders().stop();
  background_.statistics().stop();
}

}  // namespace wl::app
