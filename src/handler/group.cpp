#include "handler/group.hpp"

#include <soci/soci.h>

#include <algorithm>
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "handler/failure.hpp"
#include "http/body_fields.hpp"
#include "model/photo.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/http_error.hpp"
#include "model/group.hpp"
#include "model/user.hpp"

namespace wl::handler {

using http::bodyText;

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxMessageChars = 2000;
constexpr int kMessageListLimit = 100;

std::size_t codePointCount(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string timeText(const soci::row& r, std::size_t i) {
  const auto t = model::getTime(r, i);
  return t ? formatRFC3339(*t) : std::string();
}

std::string nameOrEmail(const std::string& name, const std::string& email) {
  return name.empty() ? email : name;
}

// Roster owners manage the roster; admins pass only where `adminAllowed` (deletion).
// Anyone else learns nothing about the group: 404, never 403.
void requireRosterOwner(db::Database& db, const http::Identity& who, const std::string& groupId,
                        bool adminAllowed) {
  if (!crypto::isUuid(groupId)) throw http::HttpError(404, "group not found");
  if (adminAllowed && auth::IsAdmin(who)) return;
  if (crypto::isUuid(who.userId)) {
    try {
      db::Session s(db);
      model::Query q;
      q.where = "group_id = ? AND user_id = ? AND role = 'owner'";
      q.params = {groupId, who.userId};
      if (model::count<model::GroupMember>(s, q) > 0) return;
    } catch (const std::exception& e) {
      // Answered like a missing group so nothing is revealed; the cause is kept here.
      log::error("group roster check failed", {{"group_id", groupId}, {"error", e.what()}});
    }
  }
  throw http::HttpError(404, "group not found");
}

json::array listAllGroups(db::Database& db) {
  json::array rows;
  db::Session s(db);
  model::queryRows(
      s,
      "SELECT g.id, g.name, u.name, u.email, COUNT(gm.id), " + db.ts("g.created_at") +
          " FROM groups g LEFT JOIN users u ON u.id = g.created_by"
          " LEFT JOIN group_members gm ON gm.group_id = g.id"
          " GROUP BY g.id, g.name, u.name, u.email, g.created_at ORDER BY g.created_at",
      {}, [&](const soci::row& r) {
        rows.push_back(json::object{
            {"id", model::getText(r, 0)},
            {"name", model::getText(r, 1)},
            {"owner_name", nameOrEmail(model::getText(r, 2), model::getText(r, 3))},
            {"member_count", model::getInt(r, 4)},
            {"created_at", timeText(r, 5)},
        });
      });
  return rows;
}

json::array listMyGroups(db::Database& db, const std::string& userId) {
  json::array rows;
  if (!crypto::isUuid(userId)) return rows;
  db::Session s(db);
  model::queryRows(
      s,
      "SELECT g.id, g.name, g.created_by, " + db.ts("g.created_at") +
          ", (SELECT COUNT(*) FROM group_members c WHERE c.group_id = g.id),"
          " CASE WHEN mine.role = 'owner' THEN 1 ELSE 0 END"
          " FROM groups g JOIN group_members mine ON mine.group_id = g.id AND mine.user_id = ?"
          " ORDER BY g.created_at",
      {userId}, [&](const soci::row& r) {
        rows.push_back(json::object{
            {"id", model::getText(r, 0)},
            {"name", model::getText(r, 1)},
            {"created_by", model::getText(r, 2)},
            {"created_at", timeText(r, 3)},
            {"member_count", model::getInt(r, 4)},
            {"is_owner", model::getInt(r, 5) != 0},
        });
      });
  return rows;
}

}  // namespace

http::Response GroupHandler::create(http::Request& req) {
  if (!auth::CanManageUsers(req.identity)) {
    throw http::HttpError(403, "only admin or sharer can create groups");
  }
  const json::object body = req.jsonObject();
  const std::string name = trimSpace(bodyText(body, "name").value_or(""));
  if (name.empty()) throw http::HttpError(400, "name is required");

  model::Group group;
  group.name = name;
  group.created_by = req.identity.userId;
  try {
    db::Tx tx(db_);
    model::insert(tx, group);
    model::GroupMember owner;
    owner.group_id = group.id;
    owner.user_id = req.identity.userId;
    owner.role = "owner";
    model::insert(tx, owner);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to create group");
  }
  return http::Response::json(201, model::toJson(group));
}

http::Response GroupHandler::list(http::Request& req) {
  const bool all = req.queryOr("all") == "1";
  if (all && !auth::IsAdmin(req.identity)) throw http::HttpError(403, "admin only");
  json::array rows;
  try {
    rows = all ? listAllGroups(db_) : listMyGroups(db_, req.identity.userId);
  } catch (...) {
    http::failWith(500, "failed to list groups");
  }
  return http::Response::json(json::object{{"data", std::move(rows)}});
}

// Soft-deletes the group's trips and places and removes everything else that hangs on the
// group, so that no row is left referring to it (PostgreSQL enforces those references).
http::Response GroupHandler::remove(http::Request& req) {
  const std::string groupId = req.param("id");
  requireRosterOwner(db_, req.identity, groupId, true);
  const model::Params g{groupId};
  try {
    db::Tx tx(db_);
    const Time at = db_.clock().now();
    model::exec(tx, "UPDATE trips SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL",
                {at, groupId});
    model::exec(tx, "UPDATE places SET deleted_at = ? WHERE group_id = ? AND deleted_at IS NULL",
                {at, groupId});
    const std::string albums = "IN (SELECT id FROM albums WHERE group_id = ?)";
    model::detachPhotos(tx, model::PhotoLink::Album, albums, g, req.identity.userId);
    model::exec(tx, "DELETE FROM trip_albums WHERE album_id " + albums, g);
    model::exec(tx, "DELETE FROM albums WHERE group_id = ?", g);
    model::exec(tx, "DELETE FROM group_messages WHERE group_id = ?", g);
    model::exec(tx, "DELETE FROM group_members WHERE group_id = ?", g);
    model::exec(tx, "UPDATE pairing_tokens SET group_id = NULL WHERE group_id = ? AND used_at IS NOT NULL", g);
    model::exec(tx, "DELETE FROM pairing_tokens WHERE group_id = ?", g);
    if (model::exec(tx, "DELETE FROM groups WHERE id = ?", g) == 0) {
      throw http::HttpError(404, "group not found");
    }
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to delete group");
  }
  return http::Response::noContent();
}

http::Response GroupHandler::listMembers(http::Request& req) {
  const std::string groupId = req.param("id");
  auth::RequireGroupMember(db_, req.identity, groupId);
  json::array rows;
  db::Session s(db_);
  model::queryRows(s,
                   "SELECT gm.id, gm.user_id, u.name, u.email, gm.role, " + db_.ts("gm.created_at") +
                       " FROM group_members gm JOIN users u ON u.id = gm.user_id"
                       " WHERE gm.group_id = ? ORDER BY gm.created_at",
                   {groupId}, [&](const soci::row& r) {
                     rows.push_back(json::object{
                         {"id", model::getText(r, 0)},
                         {"user_id", model::getText(r, 1)},
                         {"name", model::getText(r, 2)},
                         {"email", model::getText(r, 3)},
                         {"role", model::getText(r, 4)},
                         {"created_at", timeText(r, 5)},
                     });
                   });
  return http::Response::json(json::object{{"data", std::move(rows)}});
}

http::Response GroupHandler::addMember(http::Request& req) {
  const std::string groupId = req.param("id");
  requireRosterOwner(db_, req.identity, groupId, false);
  const json::object body = req.jsonObject();
  const std::string userId = trimSpace(bodyText(body, "user_id").value_or(""));
  if (userId.empty()) throw http::HttpError(400, "user_id is required");

  std::optional<model::User> user;
  if (crypto::isUuid(userId)) {
    db::Session s(db_);
    user = model::findUserByID(s, userId);
  }
  if (!user) throw http::HttpError(404, "user not found");
  if (!user->is_active) throw http::HttpError(400, "can only add active, regular members");

  model::GroupMember member;
  member.group_id = groupId;
  member.user_id = userId;
  member.role = "member";
  try {
    db::Session s(db_);
    model::insert(s, member);
  } catch (...) {
    failConflictOr500("user already in group", "failed to add group member");
  }
  return http::Response::json(201, model::toJson(member));
}

http::Response GroupHandler::removeMember(http::Request& req) {
  const std::string groupId = req.param("id");
  requireRosterOwner(db_, req.identity, groupId, false);
  const std::string userId = req.param("userId");
  long long removed = 0;
  if (crypto::isUuid(userId)) {
    db::Session s(db_);
    removed = model::exec(s, "DELETE FROM group_members WHERE group_id = ? AND user_id = ?",
                          {groupId, userId});
  }
  if (removed == 0) throw http::HttpError(404, "member not found");
  return http::Response::noContent();
}

http::Response GroupHandler::listMessages(http::Request& req) {
  const std::string groupId = req.param("id");
  auth::RequireGroupMember(db_, req.identity, groupId);
  json::array rows;
  db::Session s(db_);
  model::queryRows(s,
                   "SELECT m.id, m.user_id, u.name, u.email, m.content, " + db_.ts("m.created_at") +
                       " FROM group_messages m LEFT JOIN users u ON u.id = m.user_id"
                       " WHERE m.group_id = ? ORDER BY m.created_at DESC LIMIT ?",
                   {groupId, kMessageListLimit}, [&](const soci::row& r) {
                     rows.push_back(json::object{
                         {"id", model::getText(r, 0)},
                         {"user_id", model::getText(r, 1)},
                         {"user_name", nameOrEmail(model::getText(r, 2), model::getText(r, 3))},
                         {"content", model::getText(r, 4)},
                         {"created_at", timeText(r, 5)},
                     });
                   });
  std::reverse(rows.begin(), rows.end());
  return http::Response::json(json::object{{"data", std::move(rows)}});
}

http::Response GroupHandler::createMessage(http::Request& req) {
  const std::string groupId = req.param("id");
  auth::RequireGroupMember(db_, req.identity, groupId);
  const json::object body = req.jsonObject();
  const std::string content = trimSpace(bodyText(body, "content").value_or(""));
  if (content.empty()) throw http::HttpError(400, "content is required");
  if (codePointCount(content) > kMaxMessageChars) {
    throw http::HttpError(400, "content too long (max 2000)");
  }
  model::GroupMessage message;
  message.group_id = groupId;
  message.user_id = req.identity.userId;
  message.content = content;
  try {
    db::Session s(db_);
    model::insert(s, message);
  } catch (...) {
    http::failWith(500, "failed to post message");
  }
  return http::Response::json(201, model::toJson(message));
}

}  // namespace wl::handler
