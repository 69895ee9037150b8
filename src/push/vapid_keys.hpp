#pragma once
// The server's VAPID key pair, made once and kept in the settings table (`vapid_private_key`:
// the 32-byte P-256 scalar, `vapid_public_key`: the 65-byte uncompressed point, both URL-safe
// Base64 without padding). Changing the pair invalidates every subscription at the push
// services, so a stored complete pair is never replaced; a half-present one is.
#include <string>

namespace wl::db {
class Database;
}

namespace wl::push {

inline constexpr const char* kVapidPrivateKeySetting = "vapid_private_key";
inline constexpr const char* kVapidPublicKeySetting = "vapid_public_key";

struct VapidKeys {
  std::string privateKey;
  std::string publicKey;
};

// The stored pair, or a freshly generated and stored one. Both empty when generation failed
// (logged; push then stays off). A pair that could not be saved is still returned, so this
// run can send; the next start generates again.
VapidKeys GetOrCreateKeys(db::Database& db);

}  // namespace wl::push
