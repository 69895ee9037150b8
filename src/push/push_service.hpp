#pragma once
// Web Push to a user's paired devices. `Notifier` is what other parts call (handlers and the
// reminder task get it through handler::Deps, so tests can hand in a recording stand-in);
// `PushService` is the real one: it encrypts the payload for each live subscription of the
// user and posts it to the subscription's push service through outside::fetch.
//
// Delivery rules: the subscriptions of one call are served one after the other, each within a
// 5-second deadline; TTL 30 s, no urgency, no topic; a VAPID token for the endpoint's origin
// valid for 12 hours, its subject the public app URL when that is https, else a mailto:
// placeholder. 404/410 deletes the subscription (the push service forgot it); any other status
// of 300 or more and every failure before a response are logged and change nothing; a 2xx
// stamps last_used_at. Nothing is retried and nothing is reported to the caller.
//
// Background sends (the test notification) are work any user can start, so they are bounded:
// one worker thread, made with the service, serves them in order from a queue of limited
// length, and a user gets one background send per interval.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "push/subscriptions.hpp"

namespace wl::db {
class Database;
}

namespace wl::push {

// The message the web client's service worker shows: title, body, and the in-app path to open.
struct PushPayload {
  std::string title;
  std::string body;
  std::string url;  // omitted from the JSON when empty
};
// Compact JSON {"title","body"[,"url"]}.
std::string payloadJson(const PushPayload& p);

// What became of a background send.
enum class BackgroundSend {
  Queued,
  TooSoon,    // the user's previous background send was accepted less than an interval ago
  QueueFull,  // too many sends wait already (or the service is stopping); nothing was queued
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // SendToUser: delivers to the user's live subscriptions on the calling thread; failures are
  // only logged.
  virtual void sendToUser(const std::string& userId, const PushPayload& payload) = 0;
  // The same on a background task; returns at once, saying whether the send was taken.
  virtual BackgroundSend sendToUserInBackground(const std::string& userId, const PushPayload& payload) = 0;
  // Cancels deliveries still in flight and waits for background tasks to end; later background
  // sends are dropped. Idempotent.
  virtual void stop() {}
};

// The VAPID subject for a public app URL: the URL itself when it is https, else the mailto:
// placeholder.
std::string vapidSubject(const std::string& publicAppUrl);

// Bounds on background sends.
struct BackgroundLimits {
  std::chrono::milliseconds perUser{10000};  // at most one accepted send per user within this
  std::size_t queueBound = 64;               // sends waiting for the worker, the running one not counted
};

class PushService : public Notifier {
 public:
  // `db` and `cfg` outlive the service; the VAPID keys and the public app URL are read from
  // `cfg` at each send. Starts the background worker. Safe from any thread.
  PushService(db::Database& db, const Config& cfg, BackgroundLimits limits = {});
  ~PushService() override { stop(); }
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  void sendToUser(const std::string& userId, const PushPayload& payload) override;
  BackgroundSend sendToUserInBackground(const std::string& userId, const PushPayload& payload) override;
  // Drops the queued sends, cancels the running one and joins the worker.
  void stop() override;

 private:
  struct Job {
    std::string userId;
    PushPayload payload;
  };
  void deliver(const StoredSubscription& sub, const std::string& payload, const std::string& subject);
  bool stopping() const;
  void work();

  db::Database& db_;
  const Config& cfg_;
  const BackgroundLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // with mu_: a job arrived or stopping_ was set
  bool stopping_ = false;         // guarded by mu_
  std::deque<Job> queue_;         // guarded by mu_
  // When each user's last background send was accepted; entries older than limits_.perUser
  // are dropped as new sends arrive. Guarded by mu_.
  std::map<std::string, std::chrono::steady_clock::time_point> lastAccepted_;
  std::thread worker_;  // moved out under mu_ by the stop() that joins it
};

}  // namespace wl::push
