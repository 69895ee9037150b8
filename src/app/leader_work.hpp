#pragma once
// The background work that must run in one process only, however many serve the workspace:
// the to-do reminder task, the refresh of table statistics, the update check, the hub identity
// binding, and the connect tunnel whose public URL publishes the owner's offer. Cluster::lead
// switches it on in the leader and off when leadership ends; every instance keeps answering
// requests either way (the update status from what the leader stored). lead() may be called from any thread, one at a time.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "tunnel/tunnelprovision.hpp"

namespace wl::app {

class Background;

class LeaderWork {
 public:
  // Without `serverID` (the identity could not be loaded) no binding runs. `services` and
  // `background` outlive this object.
  LeaderWork(Services& services, Background& background, std::optional<std::string> serverID,
             tunnel::tunnelprovision::Options tunnelOptions);
  ~LeaderWork();  // lead(false)
  LeaderWork(const LeaderWork&) = delete;
  LeaderWork& operator=(const LeaderWork&) = delete;

  void lead(bool on);

 private:
  Services& services_;
  Background& background_;
  const std::optional<std::string> serverID_;
  const tunnel::tunnelprovision::Options tunnelOptions_;
  std::mutex mu_;  // serialises lead(); guards what follows
  bool leading_ = false;
  std::jthread binding_;
  std::unique_ptr<tunnel::tunnelprovision::Manager> tunnel_;
};

}  // namespace wl::app
