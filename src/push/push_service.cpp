/*
 * Sends a JSON notification to each live subscription of a user, either on the calling thread or
 * through one worker thread fed by a bounded queue. Both ways meet in sendToUser, which loads the
 * subscriptions, builds body and subject once and hands each row to deliver, where the response
 * status decides whether the row is deleted, stamped or left alone. One mutex guards the queue,
 * the accept times and the stop flag, and is released before database or network work. Setting the
 * flag ends the worker and the loop over subscriptions.
 */
#include "push/push_service.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <exception>
#include <thread>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "db/database.hpp"
#include "outside/http_client.hpp"
#include "push/web_push.hpp"

namespace wl::push {
namespace {

constexpr auto kDeliveryDeadline = std::chrono::seconds(5);
constexpr auto kTokenLifetime = std::chrono::hours(12);
constexpr const char* kPlaceholderSubject = "mailto:push@wandeloom.invalid";

}  // namespace

std::string payloadJson(const PushPayload& p) {
  boost::json::object o;
  o["title"] = p.title;
  o["body"] = p.body;
  if (!p.url.empty()) o["url"] = p.url;
  return boost::json::serialize(o);
}

std::string vapidSubject(const std::string& publicAppUrl) {
  // Searching from position 0 makes this a prefix test. It is case-sensitive, so a URL written
  // with "HTTPS:" gets the placeholder just as an "http:" one does.
  return publicAppUrl.rfind("https:", 0) == 0 ? publicAppUrl : kPlaceholderSubject;
}

// The thread starts inside the initializer list. worker_ is the last member declared, so the
// mutex, the queue and the limits exist before work() touches them; keep it last.
PushService::PushService(db::Database& db, const Config& cfg, BackgroundLimits limits)
    : db_(db), cfg_(cfg), limits_(limits), worker_([this] { work(); }) {}

bool PushService::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void PushService::sendToUser(const std::string& userId, const PushPayload& payload) {
  // Without both keys, building the VAPID token would throw for each subscription in turn, so the
  // send ends here with a single warning.
  if (cfg_.VAPIDPrivateKey.empty() || cfg_.VAPIDPublicKey.empty()) {
    log::warn("push: VAPID keys not ready, skipping send", {{"user_id", userId}});
    return;
  }
  std::vector<StoredSubscription> subs;
  try {
    subs = liveSubscriptions(db_, userId);
  } catch (const std::exception& e) {
    log::error("push: failed to load subscriptions", {{"user_id", userId}, {"error", e.what()}});
    return;
  }
  const std::string body = payloadJson(payload);
  const std::string subject = vapidSubject(cfg_.PublicAppURL);
  for (const auto& sub : subs) {
    if (stopping()) return;
    deliver(sub, body, subject);
  }
}

void PushService::deliver(const StoredSubscription& sub, const std::string& payload, const std::string& subject) {
  outside::Response res;
  // Encryption and token building sit inside the try along with the request, so a row with
  // unusable keys costs only its own delivery and the loop goes on to the next one.
  try {
    outside::Request req;
    req.service = "push";
    req.method = "POST";
    req.url = sub.endpoint;
    req.body = encryptMessage(payload, sub.p256dh, sub.auth);
    req.headers = {{"Content-Type", "application/octet-stream"},
                   {"Content-Encoding", "aes128gcm"},
                   {"TTL", "30"},
                   {"Authorization", vapidAuthorization(endpointAudience(sub.endpoint), subject,
                                                        db_.clock().now() + kTokenLifetime,
                                                        cfg_.VAPIDPrivateKey, cfg_.VAPIDPublicKey)}};
    req.timeout = kDeliveryDeadline;
    req.connectTimeout = kDeliveryDeadline;
    req.maxBodyBytes = 64 << 10;
    req.onData = [](std::string_view) { return true; };  // the answer's body is not needed
    // This takes mu_ through stopping(), so the request must not run while the calling thread
    // holds mu_.
    req.cancelled = [this] { return stopping(); };
    // Endpoints come from users; real push services are public, so an endpoint that leads
    // into the server's own network is not posted to.
    req.refusePrivateAddresses = !cfg_.FetchAllowPrivate;
    res = outside::fetch(req);
  } catch (const std::exception& e) {
    log::warn("push: send failed", {{"subscription_id", sub.id}, {"error", e.what()}});
    metrics::pushDeliveries().add({"failed"});
    return;
  }
  metrics::pushDeliveries().add({res.status == 404 || res.status == 410 ? "gone"
                                 : res.status >= 300                   ? "rejected"
                                                                       : "delivered"});
  if (res.status == 404 || res.status == 410) {
    try {
      deleteSubscription(db_, sub.id);
    } catch (const std::exception& e) {
      log::warn("push: failed to remove stale subscription", {{"subscription_id", sub.id}, {"error", e.what()}});
    }
    return;
  }
  if (res.status >= 300) {
    log::warn("push: endpoint returned non-2xx", {{"subscription_id", sub.id}, {"status", res.status}});
    return;
  }
  try {
    markSubscriptionUsed(db_, sub.id, db_.clock().now());
  } catch (const std::exception& e) {
    log::warn("push: failed to stamp last_used_at", {{"subscription_id", sub.id}, {"error", e.what()}});
  }
}

BackgroundSend PushService::sendToUserInBackground(const std::string& userId, const PushPayload& payload) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (stopping_) return BackgroundSend::QueueFull;
    // Pruning first keeps the map small and turns the lookup below into the whole interval test.
    // With the default 10000 ms, an entry aged 10000 ms is dropped and the user may send again,
    // while one aged 9999 ms stays and gives TooSoon.
    std::erase_if(lastAccepted_, [&](const auto& entry) { return now - entry.second >= limits_.perUser; });
    if (lastAccepted_.count(userId)) return BackgroundSend::TooSoon;
    if (queue_.size() >= limits_.queueBound) return BackgroundSend::QueueFull;
    queue_.push_back({userId, payload});
    // Stamped only once the job is queued, so a QueueFull answer does not use up the user's
    // interval.
    lastAccepted_[userId] = now;
  }
  wake_.notify_one();
  return BackgroundSend::Queued;
}

void PushService::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // The job is moved out and the lock released before sending. Sending calls stopping(), which
      // locks mu_ again and would deadlock if it were still held here.
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception that left the thread function would terminate the whole process.
    try {
      sendToUser(job.userId, job.payload);
    } catch (const std::exception& e) {
      log::error("push: background send failed", {{"user_id", job.userId}, {"error", e.what()}});
    }
  }
}

void PushService::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
    // Moving the handle out leaves worker_ empty, so a later call, such as the one from the
    // destructor, finds nothing to join. The join happens after the lock is released because the
    // worker needs mu_ to see the flag.
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
}

}  // namespace wl::push
