#pragma once
// A caller's push subscriptions: the rules for adding one (a paired device, an http(s) push
// service, keys of the right form), removing one, and the test notification to all of them.
// Storage is subscriptions.hpp. Safe from any thread.
#include <string>

#include "core/caller.hpp"
#include "core/result.hpp"

namespace wl::db {
class Database;
}

namespace wl::push {

class Notifier;

struct NewSubscription {
  std::string endpoint;  // trimmed here
  std::string p256dh;
  std::string auth;
};
// `invalid` "endpoint/keys are required", "push subscriptions are limited to paired devices
// (device token auth required)" or "invalid subscription keys"; `failure` "failed to save push
// subscription".
Result<void> subscribe(db::Database& db, const Caller& who, const NewSubscription& subscription);
// `invalid` "endpoint is required"; removing none is no error.
Result<void> unsubscribe(db::Database& db, const Caller& who, const std::string& endpoint);

// Queues "Wandeloom" / `message` (a default text when empty) for the caller's devices:
// `busy` 429 "test notification already sent, try again later" within the interval, `busy`
// 503 "busy, try again" when the queue is full.
Result<void> sendTestNotification(Notifier& push, const Caller& who, std::string message);

}  // namespace wl::push
