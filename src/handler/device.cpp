/*
 * Each endpoint here takes the same path: it gathers its inputs from the body or the path, passes
 * them with the request's identity to a pairing operation, and renders the unwrapped result as
 * JSON or as an empty answer. Operations return their failures as values, which orFail turns into
 * thrown HttpErrors, so no handler builds an error response itself. Offers, member invites and AI
 * seats tolerate an unreadable body, while storing an invite token insists on a valid one.
 */
#include "handler/device.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "pairing/devices.hpp"
#include "pairing/invites.hpp"

namespace wl::handler {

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

}  // namespace

model::User requireManageableMemberTarget(db::Database& db, const http::Identity& who, std::string_view userId) {
  return orFail(pairing::manageableMember(db, who, userId));
}

std::string requirePublicAddress(db::Database& db) { return orFail(pairing::publicAddress(db)); }

namespace {

// Starts from the JSON of the plain offer and adds user_id, so a change to offerResponse shows up
// in member invites as well as in device offers.
boost::json::object inviteAnswer(const pairing::MemberInvite& invite) {
  auto answer = pairing::offerResponse(invite.offer);
  answer["user_id"] = invite.userId;
  return answer;
}

}  // namespace

http::Response DeviceHandler::createPairingOffer(http::Request& req) {
  const auto body = lenientBody(req);
  // A missing or mistyped name or user_id arrives as "", so offerForDevice cannot tell it from a
  // text the client sent empty.
  const auto offer = orFail(
      pairing::offerForDevice(db_, cfg_, req.identity, lenientText(body, "name"), lenientText(body, "user_id")));
  return http::Response::json(pairing::offerResponse(offer));
}

http::Response DeviceHandler::createMemberInvite(http::Request& req) {
  const auto body = lenientBody(req);
  const auto invite = orFail(pairing::inviteMember(db_, cfg_, req.identity, lenientText(body, "name"),
                                                    lenientText(body, "identity_hash")));
  return http::Response::json(inviteAnswer(invite));
}

http::Response DeviceHandler::reissue(http::Request& req, bool revokeDevices) {
  const auto invite = orFail(pairing::reissueInvite(db_, cfg_, req.identity, req.param("id"), revokeDevices));
  return http::Response::json(inviteAnswer(invite));
}

// Both routes run the same code and differ only in the flag: false re-issues the invitation, true
// revokes the user's devices as well.
http::Response DeviceHandler::regenerateInvite(http::Request& req) { return reissue(req, false); }
http::Response DeviceHandler::resetInvite(http::Request& req) { return reissue(req, true); }

http::Response DeviceHandler::storeInviteToken(http::Request& req) {
  // The identity is checked before the body is parsed, so a caller refused here gets that answer
  // even when the body is malformed.
  orFail(pairing::requireUser(req.identity));
  const auto body = req.jsonObject("invalid body");
  // A key without a text becomes "", so storeRelayedInvite receives three plain strings and no
  // optionals.
  const auto field = [&](std::string_view key) { return bodyText(body, key, "invalid body").value_or(""); };
  const std::string inviteId = field("invite_id"), token = field("token"), label = field("label");
  orFail(pairing::storeRelayedInvite(db_, req.identity, inviteId, token, label));
  return http::Response::json(boost::json::object{{"ok", true}});
}

http::Response DeviceHandler::listInviteTokens(http::Request& req) {
  const auto rows = orFail(pairing::relayedInvites(db_, req.identity));
  return http::Response::json(boost::json::object{{"data", model::toJson(rows)}});
}

http::Response DeviceHandler::createMCPDevice(http::Request& req) {
  // A request without a usable body still reaches createAiSeat, with "" as the name.
  const auto seat = orFail(pairing::createAiSeat(db_, req.identity, lenientText(lenientBody(req), "name")));
  const auto& d = seat.device;
  // The four fields are picked by hand because the token sits beside the device in the seat; a
  // field added to the device does not appear here by itself.
  return http::Response::json(
      201, boost::json::object{{"device_token", seat.token}, {"id", d.id}, {"kind", d.kind}, {"name", d.name}});
}

http::Response DeviceHandler::listDevices(http::Request& req) {
  // The rows are the whole answer, unlike in listInviteTokens, which wraps its rows in "data".
  return http::Response::json(model::toJson(orFail(pairing::listDevices(db_, req.identity))));
}

http::Response DeviceHandler::revokeDevice(http::Request& req) {
  orFail(pairing::revokeDevice(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

}  // namespace wl::handler
