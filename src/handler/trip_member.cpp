/*
 * Lists, invites and removes the explicit members of a trip, and creates share links for it.
 * Listing, inviting and removing hand their work to trips:: and render the result. Sharing puts
 * its own steps together: it checks edit access, settles role, public address and lifetime, mints
 * a pairing token that carries the trip and the role, and renders the offer built from it.
 */
#include "handler/trip_member.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>

#include "db/database.hpp"
#include "handler/device.hpp"
#include "handler/trip_error.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "model/pairing.hpp"
#include "pairing/offer.hpp"
#include "pairing/pairing.hpp"
#include "trips/members.hpp"
#include "trips/trip_access.hpp"

namespace wl::handler {

using pairing::kMemberOfferLifetime;
using pairing::mintPairingToken;
using pairing::buildPairingOffer;
using pairing::offerResponse;
using http::bodyText;
using http::checkLength;

namespace json = boost::json;

namespace {

// Writes created_at as null when it is unknown, so each row has the same keys.
json::object memberRowJson(const trips::MemberRow& m) {
  return json::object{{"id", m.id},
                      {"user_id", m.userId},
                      {"name", m.name},
                      {"email", m.email},
                      {"role", m.role},
                      {"created_at", m.createdAt ? json::value(formatRFC3339(*m.createdAt)) : nullptr}};
}

}  // namespace

http::Response TripMemberHandler::listMembers(http::Request& req) {
  json::array rows;
  for (const auto& m : orThrow(trips::listMembers(db_, req.identity, req.param("id")))) rows.push_back(memberRowJson(m));
  return http::Response::json(json::object{{"data", std::move(rows)}});
}

http::Response TripMemberHandler::inviteMember(http::Request& req) {
  const std::string tripId = req.param("id");
  // A missing email or role is passed on as "" for inviteMember to judge; only a given email has
  // its length checked here. A body that fails to parse leads to the edit check first.
  const auto [email, role] = parseChecked(
      [&] {
        const auto body = req.jsonObject();
        const std::string email = bodyText(body, "email").value_or("");
        const std::string role = bodyText(body, "role").value_or("");
        if (!email.empty()) checkLength("email", email);
        return std::pair{email, role};
      },
      [&] { return trips::checkTripEdit(db_, req.identity, tripId); });
  const auto invited = orThrow(trips::inviteMember(db_, req.identity, tripId, email, role));
  return http::Response::json(201, json::object{{"created_at", formatRFC3339(invited.member.created_at)},
                                                {"email", invited.email},
                                                {"id", invited.member.id},
                                                {"is_new_guest", invited.newGuest},
                                                {"role", invited.member.role},
                                                {"user_id", invited.member.user_id}});
}

http::Response TripMemberHandler::shareTrip(http::Request& req) {
  const std::string tripId = req.param("id");
  // Comes before the body is read, because a bad body is no error on this route and so could not
  // trigger the check through parseChecked.
  orThrow(trips::checkTripEdit(db_, req.identity, tripId));
  boost::json::object body;
  // The body is optional: when it cannot be read it stays an empty object, and the link is made
  // with the defaults below.
  try {
    body = req.jsonObject();
  } catch (const std::exception&) {
  }
  // Gives "" for a key that is missing or holds something other than a string, so reading role and
  // name never throws.
  auto text = [&](std::string_view key) {
    const auto* v = body.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  const std::string role = orThrow(trips::memberRole(text("role")));
  // Resolved before minting, so that a failure here leaves no token behind.
  const std::string base = requirePublicAddress(db_);

  std::chrono::seconds lifetime = kMemberOfferLifetime;
  // Only an integer of at least 1 replaces the default lifetime; 0, -5, 1.5 and "60" all keep it.
  // A value of 90 gives 5400 seconds, and anything above 5270400 minutes is cut to that. The cap
  // is applied before the conversion to seconds, which could otherwise overflow.
  if (const auto* ttl = body.if_contains("ttl_minutes"); ttl && ttl->is_int64() && ttl->as_int64() >= 1) {
    // Capped at ten years so the expiry stays a valid timestamp.
    lifetime = std::chrono::minutes(std::min<std::int64_t>(ttl->as_int64(), 10LL * 366 * 24 * 60));
  }
  model::PairingToken record;
  record.trip_id = tripId;
  record.trip_role = role;
  record.invitee_name = pairing::trimmed(text("name"));
  record.expires_at = db_.clock().now() + lifetime;
  std::string code;
  // The session is open just for the minting. Whatever is thrown here becomes a 500 with one fixed
  // message, so the caller sees no database detail.
  try {
    db::Session s(db_);
    code = mintPairingToken(s, record);
  } catch (...) {
    http::failWith(500, "failed to create share link");
  }
  return http::Response::json(offerResponse(buildPairingOffer(cfg_, base, code, record)));
}

http::Response TripMemberHandler::removeMember(http::Request& req) {
  orThrow(trips::removeMember(db_, req.identity, req.param("id"), req.param("userId")));
  return http::Response::noContent();
}

}  // namespace wl::handler
