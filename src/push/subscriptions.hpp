#pragma once
// Stored push subscriptions (`push_subscriptions`). Each operation is one statement (saving is
// one transaction), safe from any thread; database failures throw (std::exception) with the database's error.
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace wl::db {
class Database;
}

namespace wl::push {

struct StoredSubscription {
  std::string id;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
};

// A user's subscriptions beyond this many are dropped, oldest first.
inline constexpr long long kMaxSubscriptionsPerUser = 20;

// Inserts the subscription, or takes over the row with the same endpoint (its user, device
// token and keys are replaced): a browser that re-subscribes, or now belongs to another user.
// Then, in the same transaction, drops the user's oldest other subscriptions beyond
// kMaxSubscriptionsPerUser.
void saveSubscription(db::Database& db, std::string_view userId, std::string_view deviceTokenId,
                      std::string_view endpoint, std::string_view p256dh, std::string_view auth);
// Deletes the user's subscriptions with this endpoint; none is not an error.
void removeSubscription(db::Database& db, std::string_view userId, std::string_view endpoint);

// The user's subscriptions whose device token is not revoked, oldest first.
std::vector<StoredSubscription> liveSubscriptions(db::Database& db, std::string_view userId);
void deleteSubscription(db::Database& db, std::string_view id);
void markSubscriptionUsed(db::Database& db, std::string_view id, Time at);

}  // namespace wl::push
