#include "handler/device.hpp"

#include <boost/json.hpp>

#include "auth/access.hpp"
#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "http/body_fields.hpp"
#include "pairing/offer.hpp"
#include "http/http_error.hpp"
#include "model/device_token.hpp"
#include "model/invite_token.hpp"
#include "pairing/pairing.hpp"

namespace wl::handler {

using pairing::kMemberOfferLifetime;
using pairing::mintPairingOffer;
using pairing::offerResponse;
using http::bodyText;

namespace {

// Bodies whose parse failures go unreported: anything but an object reads as empty, and a
// key of another type than text reads as "".
boost::json::object lenientBody(const http::Request& req) {
  try {
    return req.jsonObject();
  } catch (const std::exception&) {
    return {};
  }
}

std::string lenientText(const boost::json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->as_string());
}

[[noreturn]] void fail(int status, std::string_view message) {
  throw http::HttpError(status, std::string(message));
}

}  // namespace

model::User requireManageableMemberTarget(db::Database& db, const http::Identity& who, std::string_view userId) {
  if (!auth::CanManageUsers(who)) fail(403, "admin or sharer only");
  std::optional<model::User> target;
  if (crypto::isUuid(userId)) {
    db::Session s(db);
    target = model::findUserByID(s, userId);
  }
  if (!target) fail(404, "user not found");
  if (auth::IsSharer(who) && target->role != auth::kRoleMember) fail(403, "sharer can only manage members");
  return *target;
}

http::Response DeviceHandler::createPairingOffer(http::Request& req) {
  const auto body = lenientBody(req);
  const std::string name = lenientText(body, "name");
  const std::string requested = lenientText(body, "user_id");
  std::string userId = req.identity.userId;
  if (!requested.empty() && requested != req.identity.userId) {
    if (!auth::IsAdmin(req.identity)) fail(403, "only admin can create pairing offers for other members");
    std::optional<model::User> target;
    if (crypto::isUuid(requested)) {
      db::Session s(db_);
      target = model::findUserByID(s, requested);
    }
    if (!target || !target->is_active) fail(404, "target user not found or inactive");
    userId = target->id;
  }
  const std::string base = requirePublicAddress(db_);
  try {
    db::Session s(db_);
    const auto offer = mintPairingOffer(s, cfg_, userId, name, base, kMemberOfferLifetime);
    return http::Response::json(offerResponse(offer));
  } catch (...) {
    http::failWith(500, "failed to create pairing offer");
  }
}

http::Response DeviceHandler::createMemberInvite(http::Request& req) {
  if (!auth::CanManageUsers(req.identity)) fail(403, "only admin or sharer can create member invites");
  const auto body = lenientBody(req);
  const std::string base = requirePublicAddress(db_);
  const std::string name = lenientText(body, "name");
  const std::string identityHash = pairing::trimmed(lenientText(body, "identity_hash"));

  db::Tx tx(db_);
  if (auth::IsSharer(req.identity) && !identityHash.empty()) {
    std::optional<model::User> known;
    try {
      known = pairing::findActiveUserByIdentityHash(tx, identityHash);
    } catch (...) {
      http::failWith(500, "failed to create pending member");
    }
    if (known && known->role != auth::kRoleMember) fail(403, "sharer can only manage members");
  }
  model::User member;
  try {
    member = pairing::GetOrCreatePendingMember(tx, name, identityHash);
  } catch (...) {
    http::failWith(500, "failed to create pending member");
  }
  try {
    auto answer = offerResponse(mintPairingOffer(tx, cfg_, member.id, "", base, kMemberOfferLifetime));
    answer["user_id"] = member.id;
    tx.commit();
    return http::Response::json(answer);
  } catch (...) {
    http::failWith(500, "failed to create member invite");
  }
}

http::Response DeviceHandler::reissue(http::Request& req, bool revokeDevices) {
  const model::User target = requireManageableMemberTarget(db_, req.identity, req.param("id"));
  const std::string base = requirePublicAddress(db_);
  try {
    db::Tx tx(db_);
    if (revokeDevices) pairing::RevokeActiveDevices(tx, target.id);
    pairing::InvalidateUnusedTokens(tx, target.id);
    auto answer = offerResponse(mintPairingOffer(tx, cfg_, target.id, "", base, kMemberOfferLifetime));
    answer["user_id"] = target.id;
    tx.commit();
    return http::Response::json(answer);
  } catch (...) {
    http::failWith(500, revokeDevices ? "failed to reset invite" : "failed to regenerate invite");
  }
}

http::Response DeviceHandler::regenerateInvite(http::Request& req) { return reissue(req, false); }
http::Response DeviceHandler::resetInvite(http::Request& req) { return reissue(req, true); }

http::Response DeviceHandler::storeInviteToken(http::Request& req) {
  if (req.identity.userId.empty()) fail(401, "unauthorized");
  const auto body = req.jsonObject("invalid body");
  const std::string inviteId = pairing::trimmed(bodyText(body, "invite_id", "invalid body").value_or(""));
  const std::string token = pairing::trimmed(bodyText(body, "token", "invalid body").value_or(""));
  const std::string label = pairing::trimmed(bodyText(body, "label", "invalid body").value_or(""));
  if (inviteId.empty() || token.empty()) fail(400, "invite_id and token are required");
  long long stored = 0;
  try {
    // A stored invitation belongs to its sender: only the sender may replace it.
    db::Session s(db_);
    stored = model::exec(
        s,
        "INSERT INTO invite_tokens (id, hub_invite_id, user_id, token, label, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (hub_invite_id) DO UPDATE SET "
        "token = excluded.token, label = excluded.label WHERE invite_tokens.user_id = excluded.user_id",
        {crypto::uuidV4(), inviteId, req.identity.userId, token, label, db_.clock().now()});
  } catch (...) {
    http::failWith(500, "failed to store invite token");
  }
  if (stored == 0) fail(409, "this invite belongs to another user");
  return http::Response::json(boost::json::object{{"ok", true}});
}

http::Response DeviceHandler::listInviteTokens(http::Request& req) {
  if (req.identity.userId.empty()) fail(401, "unauthorized");
  try {
    db::Session s(db_);
    const auto rows = model::select<model::InviteToken>(
        s, {.where = "user_id = ?", .params = {req.identity.userId}, .tail = "ORDER BY created_at DESC"});
    return http::Response::json(boost::json::object{{"data", model::toJson(rows)}});
  } catch (...) {
    http::failWith(500, "failed to list invite tokens");
  }
}

http::Response DeviceHandler::createMCPDevice(http::Request& req) {
  if (req.identity.deviceKind == "mcp") fail(403, "an AI identity cannot issue another AI seat");
  std::string name = pairing::trimmed(lenientText(lenientBody(req), "name"));
  if (name.empty()) name = "AI";
  model::DeviceToken device;
  std::string token;
  try {
    const auto minted = auth::mintDeviceToken();
    token = minted.token;
    device.user_id = req.identity.userId;
    device.name = name;
    device.kind = "mcp";
    device.token_hash = minted.hash;
    db::Session s(db_);
    model::insert(s, device);
  } catch (...) {
    http::failWith(500, "failed to create mcp device token");
  }
  return http::Response::json(
      201, boost::json::object{{"device_token", token}, {"id", device.id}, {"kind", device.kind}, {"name", device.name}});
}

http::Response DeviceHandler::listDevices(http::Request& req) {
  try {
    db::Session s(db_);
    model::Query q{.where = "revoked_at IS NULL", .params = {}, .tail = "ORDER BY created_at DESC"};
    if (!auth::IsAdmin(req.identity)) {
      q.where += " AND user_id = ?";
      q.params.emplace_back(req.identity.userId);
    }
    return http::Response::json(model::toJson(model::select<model::DeviceToken>(s, q)));
  } catch (...) {
    http::failWith(500, "failed to list devices");
  }
}

http::Response DeviceHandler::revokeDevice(http::Request& req) {
  const std::string id = req.param("id");
  long long changed = 0;
  if (crypto::isUuid(id)) {
    try {
      db::Session s(db_);
      std::string sql = "UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL";
      model::Params params{db_.clock().now(), id};
      if (!auth::IsAdmin(req.identity)) {
        sql += " AND user_id = ?";
        params.emplace_back(req.identity.userId);
      }
      changed = model::exec(s, sql, params);
    } catch (...) {
      http::failWith(500, "failed to revoke device");
    }
  }
  if (changed == 0) fail(404, "device not found");
  return http::Response::noContent();
}

std::string requirePublicAddress(db::Database& db) {
  std::string url = pairing::resolveConnectPublicURL(db);
  if (url.empty()) {
    throw http::HttpError(409,
                          "this backend has no reachable address yet; wait for the connect tunnel or set a "
                          "custom URL first");
  }
  return url;
}

}  // namespace wl::handler
