#pragma once
// POST /api/pair: trades a pairing code for a device token, without authentication.
//
// How the flow stays safe under retries and races:
// - A single-use code is consumed by one conditional update (used_at IS NULL) inside the
//   transaction that also creates the share recipient, the trip membership and the device,
//   so of two racing requests exactly one succeeds and a failed pairing leaves nothing.
// - With an idempotency key the device token is derived (HMAC over the key and the code's
//   hash), never stored: a retry with the same key re-derives the same token and answers
//   200 after checking it against the recorded device, even after the code expired.
// - Every refusal concerning the code is the same 400 "invalid or expired code", so a caller
//   cannot tell a code that never existed from a used or expired one.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::http {
class Router;
}

namespace wl::handler {

class PairHandler {
 public:
  PairHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response pair(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

// Registers POST /api/pair on the application itself (outside the authenticated /api group)
// behind a limiter of 10 requests per 60 seconds per client address.

}  // namespace wl::handler
