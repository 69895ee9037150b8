/*
 * Builds the SQL for the group reads and deletes and runs it through model::queryRows and
 * model::exec on the connection passed in. The reads hand rows to a callback that picks columns by
 * position, so the order of a SELECT list is a contract with the callbacks in groups.cpp. Nothing
 * here begins or commits a transaction, which leaves the extent of the work to the caller.
 */
#include "groups/group_store.hpp"

#include <soci/soci.h>

#include "db/database.hpp"
#include "model/photo.hpp"

namespace wl::groups::store {

// The LEFT JOINs keep a group whose creator has no user row or whose roster is empty. COUNT(gm.id)
// skips nulls, so an empty roster counts 0, where COUNT(*) would give 1.
void eachGroup(model::Conn c, const std::function<void(const soci::row&)>& each) {
  model::queryRows(c,
                   "SELECT g.id, g.name, u.name, u.email, COUNT(gm.id), " + c.db.ts("g.created_at") +
                       " FROM groups g LEFT JOIN users u ON u.id = g.created_by"
                       " LEFT JOIN group_members gm ON gm.group_id = g.id"
                       " GROUP BY g.id, g.name, u.name, u.email, g.created_at ORDER BY g.created_at",
                   {}, each);
}

// The join on mine leaves one roster row, the user's own, so the member count needs its own
// subquery: in a group of five the join yields one row and the subquery 5.
void eachGroupOf(model::Conn c, std::string_view userId, const std::function<void(const soci::row&)>& each) {
  model::queryRows(c,
                   "SELECT g.id, g.name, g.created_by, " + c.db.ts("g.created_at") +
                       ", (SELECT COUNT(*) FROM group_members c WHERE c.group_id = g.id),"
                       " CASE WHEN mine.role = 'owner' THEN 1 ELSE 0 END"
                       " FROM groups g JOIN group_members mine ON mine.group_id = g.id AND mine.user_id = ?"
                       " ORDER BY g.created_at",
                   {std::string(userId)}, each);
}

void eachMember(model::Conn c, std::string_view groupId, const std::function<void(const soci::row&)>& each) {
  model::queryRows(c,
                   "SELECT gm.id, gm.user_id, u.name, u.email, gm.role, " + c.db.ts("gm.created_at") +
                       " FROM group_members gm JOIN users u ON u.id = gm.user_id"
                       " WHERE gm.group_id = ? ORDER BY gm.created_at",
                   {std::string(groupId)}, each);
}

void eachLatestMessage(model::Conn c, std::string_view groupId, int limit,
                       const std::function<void(const soci::row&)>& each) {
  model::queryRows(c,
                   "SELECT m.id, m.user_id, u.name, u.email, m.content, " + c.db.ts("m.created_at") +
                       " FROM group_messages m LEFT JOIN users u ON u.id = m.user_id"
                       " WHERE m.group_id = ? ORDER BY m.created_at DESC LIMIT ?",
                   {std::string(groupId), limit}, each);
}

long long deleteMember(model::Conn c, std::string_view groupId, std::string_view userId) {
  return model::exec(c, "DELETE FROM group_members WHERE group_id = ? AND user_id = ?",
                     {std::string(groupId), std::string(userId)});
}

bool deleteGroupCascade(model::Conn c, std::string_view groupIdView, Time at, const std::string& adopter) {
  const std::string groupId(groupIdView);
  const model::Params g{groupId};
  // The deleted_at IS NULL test keeps the earlier stamp of a trip that was already deleted.
  model::exec(c, "UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {at, groupId});
  model::exec(c, "UPDATE places SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL", {at, groupId});
  // This subquery reads albums, so both statements using it must run before the albums are
  // deleted; afterwards it would match nothing.
  const std::string albums = "IN (SELECT id FROM albums WHERE group_id = ?)";
  model::detachPhotos(c, model::PhotoLink::Album, albums, g, adopter);
  model::exec(c, "DELETE FROM trip_albums WHERE album_id " + albums, g);
  model::exec(c, "DELETE FROM albums WHERE group_id = ?", g);
  model::exec(c, "DELETE FROM group_messages WHERE group_id = ?", g);
  model::exec(c, "DELETE FROM group_members WHERE group_id = ?", g);
  // Used tokens are unlinked first, so the DELETE that follows matches only the unused ones. In
  // the reverse order the used ones would go too.
  model::exec(c, "UPDATE pairing_tokens SET group_id = NULL WHERE group_id = ? AND used_at IS NOT NULL", g);
  model::exec(c, "DELETE FROM pairing_tokens WHERE group_id = ?", g);
  return model::exec(c, "DELETE FROM groups WHERE id = ?", g) != 0;
}

}  // namespace wl::groups::store
