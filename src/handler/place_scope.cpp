/*
 * Limits what a caller can see of the places to the groups that list the caller's user id in
 * group_members. Queries over many places splice in the condition built by placeScopeSQL, while a
 * lookup of one place loads the row first and then checks it with PlaceVisibleTo. Both ways give
 * no access when the user id is malformed.
 */
#include "handler/place_scope.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"

namespace wl::handler {

ScopeCondition placeScopeSQL(const http::Request& req, std::string_view alias) {
  // A caller without a (well-formed) user id belongs to no group.
  if (!crypto::isUuid(req.identity.userId)) return {"1 = 0", {}};
  // The alias becomes part of the SQL text and only the user id is bound: alias "p" gives
  // "p.group_id IN (...)" with one parameter.
  std::string column = alias.empty() ? "group_id" : std::string(alias) + ".group_id";
  return {column + " IN (SELECT group_id FROM group_members WHERE user_id = ?)",
          {req.identity.userId}};
}

bool PlaceVisibleTo(model::Conn c, const http::Request& req, const model::Place& place) {
  if (!place.group_id || place.group_id->empty()) return false;
  if (!crypto::isUuid(req.identity.userId)) return false;
  try {
    long long n = 0;
    model::queryRows(c, "SELECT COUNT(*) FROM group_members WHERE group_id = ? AND user_id = ?",
                     {*place.group_id, req.identity.userId},
                     [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n > 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<model::Place> findVisiblePlace(model::Conn c, const http::Request& req,
                                             std::string_view placeId) {
  // Identifiers are UUIDs; anything else matches no row (and would make PostgreSQL fail).
  if (!crypto::isUuid(placeId)) return std::nullopt;
  std::optional<model::Place> place;
  try {
    place = model::findByID<model::Place>(c, placeId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An unknown place and one of a foreign group give the same nullopt, so callers cannot tell them
  // apart.
  if (!place || !PlaceVisibleTo(c, req, *place)) return std::nullopt;
  return place;
}

bool placeVisibleByID(model::Conn c, const http::Request& req, std::string_view placeId) {
  return findVisiblePlace(c, req, placeId).has_value();
}

std::unordered_set<std::string> allowedPlaceIDs(model::Conn c, const http::Request& req) {
  std::unordered_set<std::string> ids;
  const auto scope = placeScopeSQL(req);
  try {
    model::queryRows(c, "SELECT id FROM places WHERE deleted_at IS NULL AND " + scope.sql,
                     scope.params, [&](const soci::row& r) { ids.insert(model::getText(r, 0)); });
  } catch (const std::exception&) {
    // Ids read before the failure are dropped, so a partial set is not returned.
    ids.clear();
  }
  return ids;
}

}  // namespace wl::handler
