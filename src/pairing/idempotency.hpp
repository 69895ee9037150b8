#pragma once
// Idempotent pairing without storing tokens: a retried pair request carrying the same
// idempotency key re-derives the very device token the first attempt issued, from a
// server-wide secret, the key and the pairing code's hash.
#include <string>
#include <string_view>

namespace wl::db {
class Database;
}

namespace wl::pairing {

inline constexpr std::string_view kIdempotencySecretKey = "pairing_idempotency_secret";

// The stored secret (64 lower-case hex digits), created from the cryptographic random source
// on first need and never rotated; racing first callers end on the stored value. Throws
// std::runtime_error when no secret can be had (random source failed).
std::string GetOrCreateIdempotencySecret(db::Database& db);

// The device-token prefix + lower-case hex HMAC-SHA256(secret, idempotencyKey + tokenHash).
// Pure: the same inputs always give the same token.
std::string DeriveDeviceToken(std::string_view secret, std::string_view idempotencyKey,
                              std::string_view tokenHash);

// True when `key` is exactly 64 hexadecimal digits (either case).
bool isIdempotencyKey(std::string_view key);

}  // namespace wl::pairing
