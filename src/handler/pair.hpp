#pragma once
// POST /api/pair: trades a pairing code for a device token, without authentication. The flow
// and how it stays safe under retries and races: src/pairing/redeem.hpp.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class PairHandler {
 public:
  PairHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response pair(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
