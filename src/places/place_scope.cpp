/*
 * Decides which places a user may see by membership in the place's group. placeScopeSQL expresses
 * the rule as a condition for list queries such as allowedPlaceIDs, while PlaceVisibleTo tests one
 * loaded place and backs findVisiblePlace and placeVisibleByID. Ids handed in are checked as UUIDs
 * before they are bound, and a malformed one is answered as no match.
 */
#include "places/place_scope.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "model/group.hpp"

namespace wl::places {

ScopeCondition placeScopeSQL(std::string_view userId, std::string_view alias) {
  // A caller without a (well-formed) user id belongs to no group.
  if (!crypto::isUuid(userId)) return {"1 = 0", {}};
  std::string column = alias.empty() ? "group_id" : std::string(alias) + ".group_id";
  return {model::inUserGroups(column), {std::string(userId)}};
}

bool PlaceVisibleTo(model::Conn c, std::string_view userId, const model::Place& place) {
  if (!place.group_id || place.group_id->empty()) return false;
  if (!crypto::isUuid(userId)) return false;
  // COUNT(*) yields one row even without a membership, so n is 0 for outsiders.
  long long n = 0;
  model::queryRows(c, "SELECT COUNT(*) FROM group_members WHERE group_id = ? AND user_id = ?",
                   {*place.group_id, std::string(userId)},
                   [&](const soci::row& r) { n = model::getInt(r, 0); });
  return n > 0;
}

std::optional<model::Place> findVisiblePlace(model::Conn c, std::string_view userId,
                                             std::string_view placeId) {
  // Identifiers are UUIDs; anything else matches no row (and would make PostgreSQL fail).
  if (!crypto::isUuid(placeId)) return std::nullopt;
  auto place = model::findByID<model::Place>(c, placeId);
  // Missing and hidden places give the same nullopt, so the caller cannot tell them apart.
  if (!place || !PlaceVisibleTo(c, userId, *place)) return std::nullopt;
  return place;
}

bool placeVisibleByID(model::Conn c, std::string_view userId, std::string_view placeId) {
  return findVisiblePlace(c, userId, placeId).has_value();
}

bool placeInGroup(model::Conn c, std::string_view placeId, std::string_view groupId) {
  if (!crypto::isUuid(placeId) || !crypto::isUuid(groupId)) return false;
  long long n = 0;
  // Both ids are tested in one query, so a place of another group counts 0 just like a missing
  // one.
  model::queryRows(c, "SELECT COUNT(*) FROM places WHERE id = ? AND group_id = ? AND deleted_at IS NULL",
                   {std::string(placeId), std::string(groupId)},
                   [&](const soci::row& r) { n = model::getInt(r, 0); });
  return n > 0;
}

std::unordered_set<std::string> allowedPlaceIDs(model::Conn c, std::string_view userId) {
  std::unordered_set<std::string> ids;
  const auto scope = placeScopeSQL(userId);
  // For a malformed user id the scope is 1 = 0 without values, so the query stays valid and
  // returns no row.
  model::queryRows(c, "SELECT id FROM places WHERE deleted_at IS NULL AND " + scope.sql,
                   scope.params, [&](const soci::row& r) { ids.insert(model::getText(r, 0)); });
  return ids;
}

}  // namespace wl::places
