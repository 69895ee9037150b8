#pragma once
// Redeeming a pairing code for a device token (POST /api/pair, without authentication).
//
// How the flow stays safe under retries and races:
// - A single-use code is consumed by one conditional update (used_at IS NULL) inside the
//   transaction that also creates the share recipient, the trip membership and the device,
//   so of two racing requests exactly one succeeds and a failed pairing leaves nothing.
// - With an idempotency key the device token is derived (HMAC over the key and the code's
//   hash), never stored: a retry with the same key re-derives the same token and answers
//   200 after checking it against the recorded device, even after the code expired.
// - Every refusal concerning the code is the same `invalid` "invalid or expired code", so a
//   caller cannot tell a code that never existed from a used or expired one.
// - A database failure is not the code's fault: it is a `failure` ("failed to pair device"),
//   the code stays usable and the caller may retry.
// Safe from any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/user.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

inline constexpr std::string_view kInvalidCode = "invalid or expired code";

struct RedeemRequest {
  std::string code;            // as sent; trimmed here
  std::string deviceName;      // as sent; trimmed here, "Device" when blank
  std::string idempotencyKey;  // as sent; trimmed here; empty: no replay
};

struct Redeemed {
  bool replay = false;       // an earlier pairing handed back again (answered 200, else 201)
  std::string deviceToken;   // the bearer token, shown only in this answer
  model::User user;
};

// `invalid` "code is required", "invalid idempotency_key" or kInvalidCode; `failure` for
// database faults ("failed to create device token", "failed to pair device", or
// "internal server error" before the transaction).
Result<Redeemed> redeemCode(db::Database& db, const RedeemRequest& request);

}  // namespace wl::pairing
