/*
 * Supplies the VAPID pair from the settings, generating and saving one when either half is empty.
 */
#include "push/vapid_keys.hpp"

#include <exception>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/settings.hpp"
#include "push/web_push.hpp"

namespace wl::push {

VapidKeys GetOrCreateKeys(db::Database& db) {
  VapidKeys stored{db::ResolveSetting(&db, kVapidPrivateKeySetting), db::ResolveSetting(&db, kVapidPublicKeySetting)};
  // Both halves must be present, since the token code refuses a public key that does not belong to
  // the private one.
  if (!stored.privateKey.empty() && !stored.publicKey.empty()) return stored;

  VapidKeys fresh;
  try {
    const RawKeyPair kp = generateP256();
    fresh = {crypto::base64UrlEncode(kp.privateKey), crypto::base64UrlEncode(kp.publicKey)};
  } catch (const std::exception& e) {
    log::error("vapidkeys: failed to generate VAPID keys", {{"error", e.what()}});
    return {};
  }
  try {
    db::SaveSetting(db, kVapidPrivateKeySetting, fresh.privateKey);
    db::SaveSetting(db, kVapidPublicKeySetting, fresh.publicKey);
  } catch (const std::exception& e) {
    log::error("vapidkeys: failed to save VAPID keys", {{"error", e.what()}});
  }
  // Read back so that the caller gets the values later lookups will resolve to. The fresh pair is
  // returned directly only when a half is still empty, as after a failed save.
  VapidKeys saved{db::ResolveSetting(&db, kVapidPrivateKeySetting), db::ResolveSetting(&db, kVapidPublicKeySetting)};
  if (!saved.privateKey.empty() && !saved.publicKey.empty()) return saved;
  return fresh;
}

}  // namespace wl::push
