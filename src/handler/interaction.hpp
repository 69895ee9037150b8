#pragma once
// Reactions to places: a member of a place's group rates it (one rating per user and place,
// a new one replaces the old), reads all reactions of the place, or withdraws the rating.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class InteractionHandler {
 public:
  explicit InteractionHandler(db::Database& db) : db_(db) {}
  http::Response createReaction(http::Request& req);
  http::Response getReactions(http::Request& req);
  http::Response deleteReaction(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
