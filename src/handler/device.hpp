#pragma once
// The authenticated side of pairing: offers for another browser or phone, member invites
// (optionally for a person the hub knows by identity hash), re-issue and reset of a member's
// invitation, relayed-invite records, AI seats (device tokens of kind "mcp") and the device
// list with revocation. The operations live in src/pairing (invites.hpp, devices.hpp). One
// object per process, shared by the routes; safe from any thread.
#include <string_view>

#include "handler/deps.hpp"
#include "http/identity.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "model/user.hpp"

namespace wl::handler {

class DeviceHandler {
 public:
  DeviceHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}

  http::Response createPairingOffer(http::Request& req);
  http::Response createMemberInvite(http::Request& req);
  http::Response regenerateInvite(http::Request& req);
  http::Response resetInvite(http::Request& req);
  http::Response storeInviteToken(http::Request& req);
  http::Response listInviteTokens(http::Request& req);
  http::Response createMCPDevice(http::Request& req);
  http::Response listDevices(http::Request& req);
  http::Response revokeDevice(http::Request& req);

 private:
  // Re-issue (and, with `revokeDevices`, reset) of the invitation of the path's user.
  http::Response reissue(http::Request& req, bool revokeDevices);

  db::Database& db_;
  Config& cfg_;
};

// pairing::manageableMember and pairing::publicAddress for handlers: their errors thrown as
// HttpError (403/404, 409 while no public address is known).
model::User requireManageableMemberTarget(db::Database& db, const http::Identity& who, std::string_view userId);
std::string requirePublicAddress(db::Database& db);

}  // namespace wl::handler
