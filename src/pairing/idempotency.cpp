/*
 * Derives device tokens from a keyed hash instead of drawing them at random, and checks the form
 * of a request's key. The derivation takes its secret as a parameter and never touches the
 * database.
 */
#include "pairing/idempotency.hpp"

#include <stdexcept>

#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/settings.hpp"

namespace wl::pairing {

std::string GetOrCreateIdempotencySecret(db::Database& db) {
  // Stored value first; else random, upserted and read back (the last writer wins for all).
  std::string secret = db::GetOrCreateSecret(db, kIdempotencySecretKey);
  if (secret.empty()) throw std::runtime_error("pairing: could not obtain idempotency secret");
  return secret;
}

std::string DeriveDeviceToken(std::string_view secret, std::string_view idempotencyKey,
                              std::string_view tokenHash) {
  // The parts are joined without a separator; a key of exactly 64 digits fixes where the hash
  // begins.
  std::string message;
  message.reserve(idempotencyKey.size() + tokenHash.size());
  message.append(idempotencyKey).append(tokenHash);
  return std::string(auth::kDeviceTokenPrefix) + crypto::hexEncode(crypto::hmacSha256(secret, message));
}

bool isIdempotencyKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    // Case is accepted but not folded, so the same digits in another case derive a different
    // token.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace wl::pairing
