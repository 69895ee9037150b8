#include "handler/user.hpp"

#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "handler/failure.hpp"
#include "http/body_fields.hpp"
#include "handler/device.hpp"
#include "http/http_error.hpp"
#include "model/user.hpp"
#include "pairing/member_lifecycle.hpp"
#include "pairing/pairing.hpp"

namespace wl::handler {

using http::bodyText;
using http::checkLength;

namespace {

[[noreturn]] void fail(int status, std::string_view message) {
  throw http::HttpError(status, std::string(message));
}

// The user after a change, or 500 `message` when it cannot be read back.
http::Response reloaded(db::Database& db, const std::string& id, std::string_view message) {
  std::optional<model::User> user;
  try {
    db::Session s(db);
    user = model::findUserByID(s, id);
  } catch (...) {
    http::failWith(500, message);
  }
  if (!user) fail(500, message);
  return http::Response::json(model::toJson(*user));
}

}  // namespace

http::Response UserHandler::list(http::Request&) {
  std::vector<model::User> users;
  std::map<std::string, pairing::DeviceStatus> statuses;
  db::Session s(db_);
  try {
    users = model::select<model::User>(s, {.where = {}, .params = {}, .tail = "ORDER BY created_at, id"});
  } catch (...) {
    http::failWith(500, "failed to list users");
  }
  try {
    std::vector<std::string> ids;
    for (const auto& u : users) ids.push_back(u.id);
    statuses = pairing::DeviceStatusesByUser(s, ids);
  } catch (...) {
    http::failWith(500, "failed to load device status");
  }
  boost::json::array rows;
  for (const auto& u : users) {
    auto row = model::toJson(u);
    const auto it = statuses.find(u.id);
    const pairing::DeviceStatus st = it == statuses.end() ? pairing::DeviceStatus{} : it->second;
    row["has_joined"] = st.has_joined;
    row["device_count"] = st.device_count;
    rows.push_back(std::move(row));
  }
  return http::Response::json(boost::json::object{{"data", std::move(rows)}});
}

http::Response UserHandler::create(http::Request& req) {
  if (!auth::CanManageUsers(req.identity)) fail(403, "admin or sharer only");
  const auto body = req.jsonObject();
  model::User user;
  user.email = bodyText(body, "email").value_or("");
  if (user.email.empty()) fail(400, "email is required");
  user.role = bodyText(body, "role").value_or("");
  if (user.role.empty()) user.role = auth::kRoleMember;
  if (user.role != auth::kRoleAdmin && user.role != auth::kRoleSharer && user.role != auth::kRoleMember) {
    fail(400, "role must be admin, sharer, or member");
  }
  if (auth::IsSharer(req.identity) && user.role != auth::kRoleMember) fail(403, "sharer can only create members");
  user.name = bodyText(body, "name").value_or("");
  checkLength("name", user.name);
  checkLength("email", user.email);
  try {
    db::Session s(db_);
    model::insert(s, user);
  } catch (...) {
    failConflictOr500("user already exists", "failed to create user");
  }
  return http::Response::json(201, model::toJson(user));
}

http::Response UserHandler::directory(http::Request& req) {
  if (!auth::CanManageUsers(req.identity)) fail(403, "admin or sharer only");
  try {
    db::Session s(db_);
    const auto users = model::select<model::User>(
        s, {.where = "is_active = ?", .params = {true}, .tail = "ORDER BY created_at, id"});
    boost::json::array rows;
    for (const auto& u : users) {
      rows.push_back(boost::json::object{{"id", u.id}, {"name", u.name}, {"email", u.email}, {"role", u.role}});
    }
    return http::Response::json(boost::json::object{{"data", std::move(rows)}});
  } catch (...) {
    http::failWith(500, "failed to list directory");
  }
}

http::Response UserHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  const auto role = bodyText(body, "role");
  std::optional<bool> active;
  if (const auto* v = body.if_contains("is_active"); v && !v->is_null()) {
    if (!v->is_bool()) fail(400, "invalid request body");
    active = v->as_bool();
  }
  const std::string id = req.param("id");
  if (id == req.identity.userId && ((active && !*active) || (role && *role != auth::kRoleAdmin))) {
    fail(400, "cannot deactivate or demote yourself");
  }
  if (role && *role != auth::kRoleAdmin && *role != auth::kRoleMember) fail(400, "role must be admin or member");
  if (!role && !active) fail(400, "nothing to update");

  model::Changes changes;
  if (role) changes.emplace_back("role", *role);
  if (active) changes.emplace_back("is_active", *active);
  long long changed = 0;
  if (crypto::isUuid(id)) {
    try {
      db::Session s(db_);
      changed = model::update<model::User>(s, id, changes);
    } catch (...) {
      http::failWith(500, "failed to update user");
    }
  }
  if (changed == 0) fail(404, "user not found");
  return reloaded(db_, id, "failed to update user");
}

http::Response UserHandler::setAllowPaidAPI(http::Request& req) {
  constexpr std::string_view kBad = "invalid request body: allow (bool) required";
  boost::json::object body;
  try {
    body = req.jsonObject();
  } catch (const std::exception&) {
    fail(400, kBad);
  }
  const auto* allow = body.if_contains("allow");
  if (allow == nullptr || !allow->is_bool()) fail(400, kBad);
  const std::string id = req.param("id");
  long long changed = 0;
  if (crypto::isUuid(id)) {
    try {
      db::Session s(db_);
      changed = model::update<model::User>(s, id, {{"allow_paid_api", allow->as_bool()}});
    } catch (...) {
      http::failWith(500, "failed to update paid api flag");
    }
  }
  if (changed == 0) fail(404, "user not found");
  return reloaded(db_, id, "failed to reload user");
}

http::Response UserHandler::remove(http::Request& req) {
  const model::User target = requireManageableMemberTarget(db_, req.identity, req.param("id"));
  pairing::RemoveOutcome outcome;
  try {
    db::Tx tx(db_);
    outcome = pairing::RemovePendingUser(tx, target.id);
    if (outcome == pairing::RemoveOutcome::Removed) tx.commit();
  } catch (...) {
    http::failWith(500, "failed to remove pending user");
  }
  switch (outcome) {
    case pairing::RemoveOutcome::HasDeviceHistory:
      fail(409, "user already has device pairing history, cannot hard-delete — deactivate instead");
    case pairing::RemoveOutcome::HasMembership:
      fail(409, "user is already on a group roster or trip membership, cannot hard-delete — deactivate instead");
    case pairing::RemoveOutcome::Removed:
      break;
  }
  return http::Response::noContent();
}

}  // namespace wl::handler
