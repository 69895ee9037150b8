#pragma once
// Tells users when a newer release exists. The checker asks the hub for the latest version at
// start and then hourly, and on request (Refresh) at most once per two minutes; request
// handlers read the last result. Its state is guarded by a read-write lock: checks write,
// Status readers share. A failed check keeps the last good result. The checker's loop runs on
// a task of its own that ends when the checker is destroyed.
#include <boost/json/object.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "hub/hub_client.hpp"

namespace wl::hub::updatecheck {

struct Status {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::string download_url;  // omitted from the JSON when empty
};

// {"current_version", "latest_version", "update_available", "download_url"?} in that order.
boost::json::object toJson(const Status& s);

struct Options {
  std::chrono::milliseconds period = std::chrono::hours(1);
  std::chrono::milliseconds refreshSpacing = std::chrono::minutes(2);
  std::chrono::milliseconds callTimeout = kCallTimeout;
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock
  std::string currentVersion;                                   // default: this build's version
  // Several server instances: the one that checks stores the latest version it learned with
  // `share`, and an instance that does not check (setActive(false)) reports the one `shared`
  // reads (nullopt: none stored yet). Unset, the status is this process's own.
  std::function<void(const std::string& latest)> share;
  std::function<std::optional<std::string>()> shared;
  bool active = true;  // setActive's initial value
};

class Checker {
 public:
  // Trims white space and every trailing "/" from `baseURL`. With an empty address no check
  // ever runs and download_url stays empty; else the first check starts at once.
  static std::unique_ptr<Checker> Start(std::string baseURL, Options opts = {});
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Asks for a check soon, unless one happened less than two minutes ago. Does not wait: a
  // Status read right after still shows the previous result.
  void Refresh();
  // A copy taken under the read lock; while inactive, with the shared latest version.
  Status status() const;
  // Whether this process checks (the default) or only reports what another one learned.
  // Becoming active checks at once.
  void setActive(bool active);

 private:
  Checker(std::string baseURL, Options opts);
  void loop(std::stop_token stop);
  void checkOnce(const std::stop_token& stop);

  const std::string base_;
  Options opts_;
  mutable std::shared_mutex mu_;  // guards status_ and lastCheck_
  Status status_;
  std::optional<std::chrono::steady_clock::time_point> lastCheck_;
  std::atomic<bool> active_{true};

  std::mutex wakeMu_;  // guards refreshWanted_
  std::condition_variable_any wake_;
  bool refreshWanted_ = false;
  std::jthread thread_;  // last: stopped and joined before the members it uses go away
};

// A checker without a hub address: reports this build's version and never checks. Lives for
// the whole process; the default for request handlers that were given no checker.
Checker& offlineChecker();

}  // namespace wl::hub::updatecheck
