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
#include <atomic>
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

class Notifier {
 public:
  virtual ~Notifier() = default;
  // SendToUser: delivers to the user's live subscriptions on the calling thread; failures are
  // only logged.
  virtual void sendToUser(const std::string& userId, const PushPayload& payload) = 0;
  // The same on a background task; returns at once.
  virtual void sendToUserInBackground(const std::string& userId, const PushPayload& payload) = 0;
  // Cancels deliveries still in flight and waits for background tasks to end; later background
  // sends are dropped. Idempotent.
  virtual void stop() {}
};

// The VAPID subject for a public app URL: the URL itself when it is https, else the mailto:
// placeholder.
std::string vapidSubject(const std::string& publicAppUrl);

class PushService : public Notifier {
 public:
  // `db` and `cfg` outlive the service; the VAPID keys and the public app URL are read from
  // `cfg` at each send. Safe from any thread.
  PushService(db::Database& db, const Config& cfg) : db_(db), cfg_(cfg) {}
  ~PushService() override { stop(); }
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  void sendToUser(const std::string& userId, const PushPayload& payload) override;
  void sendToUserInBackground(const std::string& userId, const PushPayload& payload) override;
  void stop() override;

 private:
  void deliver(const StoredSubscription& sub, const std::string& payload, const std::string& subject);
  bool stopping() const;

  db::Database& db_;
  const Config& cfg_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<Task> tasks_;  // background sends; finished ones are joined at the next start
};

}  // namespace wl::push
