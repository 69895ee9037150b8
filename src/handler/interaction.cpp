#include "handler/interaction.hpp"

#include <soci/soci.h>

#include <boost/json.hpp>

#include "places/place_scope.hpp"
#include "http/http_error.hpp"
#include "model/interaction.hpp"

namespace wl::handler {

using places::placeVisibleByID;

namespace {

constexpr const char* kRated = "rated";

http::Response unauthorized() { return http::Response::error(401, "unauthorized", "UNAUTHORIZED"); }

void requireVisiblePlace(db::Database& db, const http::Request& req, const std::string& placeId) {
  db::Session s(db);
  if (!placeVisibleByID(s, req.identity.userId, placeId)) throw http::HttpError(404, "place not found");
}

// The body's `rating`: 0 when absent or null; nullopt when the body is not an object or the
// rating is not an integer.
std::optional<long long> parseRating(const std::string& text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* r = v.get_object().if_contains("rating");
  if (!r || r->is_null()) return 0;
  if (r->is_int64()) return r->get_int64();
  if (r->is_uint64() && r->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<long long>(r->get_uint64());
  }
  return std::nullopt;
}

}  // namespace

http::Response InteractionHandler::createReaction(http::Request& req) {
  if (req.identity.userId.empty()) return unauthorized();
  const std::string placeId = req.param("id");
  requireVisiblePlace(db_, req, placeId);
  const auto rating = parseRating(req.body);
  if (!rating) return http::Response::json(400, boost::json::object{{"error", "invalid body"}});

  model::PlaceInteraction row;
  row.user_id = req.identity.userId;
  row.place_id = placeId;
  row.type = kRated;
  row.rating = *rating;
  try {
    // Replacing the rating is one transaction, so a failed insert never loses the old one.
    // On PostgreSQL the place row is locked first so that simultaneous ratings by the same
    // user queue up instead of both inserting; SQLite's write transaction already serialises.
    db::Tx tx(db_);
    if (tx.db().isPostgres()) {
      model::queryRows(tx, "SELECT id FROM places WHERE id = ? FOR UPDATE", {placeId},
                       [](const soci::row&) {});
    }
    model::exec(tx, "DELETE FROM place_interactions WHERE user_id = ? AND place_id = ? AND type = ?",
                {row.user_id, placeId, kRated});
    model::insert(tx, row);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to save reaction");
  }
  return http::Response::json(model::toJson(row));
}

http::Response InteractionHandler::getReactions(http::Request& req) {
  const std::string placeId = req.param("id");
  requireVisiblePlace(db_, req, placeId);
  db::Session s(db_);
  auto rows = model::select<model::PlaceInteraction>(
      s, model::Query{"place_id = ?", model::Params{placeId}, "ORDER BY created_at"});
  boost::json::object out;
  out["data"] = model::toJson(rows);
  return http::Response::json(out);
}

http::Response InteractionHandler::deleteReaction(http::Request& req) {
  if (req.identity.userId.empty()) return unauthorized();
  const std::string placeId = req.param("id");
  requireVisiblePlace(db_, req, placeId);
  db::Session s(db_);
  model::exec(s, "DELETE FROM place_interactions WHERE user_id = ? AND place_id = ? AND type = ?",
              {req.identity.userId, placeId, kRated});
  return http::Response::noContent();
}

}  // namespace wl::handler
