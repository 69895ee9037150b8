/*
 * Checks a caller's request before it reaches the stored subscriptions and turns the outcome into
 * a Result. Exceptions from the storage calls are caught here and converted to failures. The test
 * notification goes through the Notifier's background queue, and its refusals become busy errors.
 */
#include "push/subscribing.hpp"

#include "core/text.hpp"
#include "db/errors.hpp"
#include "core/log.hpp"
#include "push/push_service.hpp"
#include "push/subscriptions.hpp"
#include "push/web_push.hpp"

namespace wl::push {

namespace {

// Push services are reached over http(s) only; anything else could never be delivered to.
bool deliverableEndpoint(const std::string& endpoint) {
  try {
    // Only whether this throws matters. It is the same function that builds the token's audience
    // when sending, so both places accept the same endpoints.
    endpointAudience(endpoint);
    return true;
  } catch (const WebPushError&) {
    return false;
  }
}

}  // namespace

Result<void> subscribe(db::Database& db, const Caller& who, const NewSubscription& in) {
  // Stored in trimmed form. unsubscribe trims too, so the same input with stray spaces still finds
  // the row.
  const std::string endpoint = trimSpace(in.endpoint);
  if (endpoint.empty() || in.p256dh.empty() || in.auth.empty()) return invalid("endpoint/keys are required");
  if (who.deviceTokenId.empty()) {
    return invalid("push subscriptions are limited to paired devices (device token auth required)");
  }
  // Checked now rather than failing every later send to this subscription.
  if (!deliverableEndpoint(endpoint) || !validSubscriptionKeys(in.p256dh, in.auth)) {
    return invalid("invalid subscription keys");
  }
  try {
    saveSubscription(db, who.userId, who.deviceTokenId, endpoint, in.p256dh, in.auth);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to save push subscription");
  }
  return {};
}

Result<void> unsubscribe(db::Database& db, const Caller& who, const std::string& rawEndpoint) {
  const std::string endpoint = trimSpace(rawEndpoint);
  if (endpoint.empty()) return invalid("endpoint is required");
  try {
    // Passing the user id limits the deletion to the caller's own row, even if another user holds
    // that endpoint.
    removeSubscription(db, who.userId, endpoint);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to remove push subscription");
  }
  return {};
}

Result<void> sendTestNotification(Notifier& push, const Caller& who, std::string message) {
  if (message.empty()) message = "Wandeloom test notification ✅";
  switch (push.sendToUserInBackground(who.userId, {"Wandeloom", message, ""})) {
    case BackgroundSend::Queued:
      break;
    case BackgroundSend::TooSoon:
      // 429 concerns this user's own interval, while 503 below concerns the queue shared by all
      // users or a stopping service.
      return Error{ErrorKind::busy, "test notification already sent, try again later", {}, 429};
    case BackgroundSend::QueueFull:
      return Error{ErrorKind::busy, "busy, try again", {}, 503};
  }
  // Reached only for Queued. Success means the send was accepted; delivery happens later, and its
  // failures appear only in the log.
  log::info("sending test push notification", {{"user_id", who.userId}});
  return {};
}

}  // namespace wl::push
