#include "handler/trip_member.hpp"

#include <soci/soci.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "handler/device.hpp"
#include "handler/failure.hpp"
#include "http/body_fields.hpp"
#include "pairing/offer.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "model/pairing.hpp"
#include "model/trip_member.hpp"
#include "model/user.hpp"
#include "pairing/pairing.hpp"

namespace wl::handler {

using trips::loadTrip;
using pairing::kMemberOfferLifetime;
using pairing::mintPairingToken;
using pairing::buildPairingOffer;
using pairing::offerResponse;
using http::bodyText;
using http::checkLength;

namespace {

[[noreturn]] void fail(int status, std::string_view message) {
  throw http::HttpError(status, std::string(message));
}

// "" → "viewer"; anything but "editor" or "viewer" is refused.
std::string tripRole(std::string role) {
  if (role.empty()) return "viewer";
  if (role != "editor" && role != "viewer") fail(400, "role must be editor or viewer");
  return role;
}

}  // namespace

http::Response TripMemberHandler::listMembers(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  boost::json::array rows;
  try {
    db::Session s(db_);
    model::queryRows(s,
                     "SELECT m.id, m.user_id, u.name, u.email, m.role, " + db_.ts("m.created_at") +
                         " FROM trip_members m JOIN users u ON u.id = m.user_id "
                         "WHERE m.trip_id = ? ORDER BY m.created_at, m.id",
                     {tripId}, [&](const soci::row& r) {
                       const auto created = model::getTime(r, 5);
                       rows.push_back(boost::json::object{
                           {"id", model::getText(r, 0)},
                           {"user_id", model::getText(r, 1)},
                           {"name", model::getText(r, 2)},
                           {"email", model::getText(r, 3)},
                           {"role", model::getText(r, 4)},
                           {"created_at", created ? boost::json::value(formatRFC3339(*created)) : nullptr}});
                     });
  } catch (...) {
    http::failWith(500, "failed to list trip members");
  }
  return http::Response::json(boost::json::object{{"data", std::move(rows)}});
}

http::Response TripMemberHandler::inviteMember(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  if (!loadTrip(db_, tripId)) fail(404, "trip not found");
  const auto body = req.jsonObject();
  const std::string email = bodyText(body, "email").value_or("");
  if (email.empty()) fail(400, "email is required");
  checkLength("email", email);
  const std::string role = tripRole(bodyText(body, "role").value_or(""));

  db::Session s(db_);
  std::optional<model::User> user = model::findUserByEmail(s, email);
  const bool created = !user;
  if (!user) {
    model::User fresh;
    fresh.email = email;
    fresh.role = auth::kRoleMember;
    try {
      model::insert(s, fresh);
    } catch (...) {
      failConflictOr500("failed to create member user", "failed to create member user");
    }
    user = fresh;
  }
  model::TripMember member;
  member.trip_id = tripId;
  member.user_id = user->id;
  member.role = role;
  try {
    model::insert(s, member);
  } catch (...) {
    failConflictOr500("this user has already been invited to this trip", "failed to invite member");
  }
  return http::Response::json(201, boost::json::object{{"created_at", formatRFC3339(member.created_at)},
                                                       {"email", user->email},
                                                       {"id", member.id},
                                                       {"is_new_guest", created},
                                                       {"role", member.role},
                                                       {"user_id", member.user_id}});
}

http::Response TripMemberHandler::shareTrip(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  if (!loadTrip(db_, tripId)) fail(404, "trip not found");
  boost::json::object body;
  try {
    body = req.jsonObject();
  } catch (const std::exception&) {
  }
  auto text = [&](std::string_view key) {
    const auto* v = body.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  const std::string role = tripRole(text("role"));
  const std::string base = requirePublicAddress(db_);

  std::chrono::seconds lifetime = kMemberOfferLifetime;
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
  try {
    db::Session s(db_);
    code = mintPairingToken(s, record);
  } catch (...) {
    http::failWith(500, "failed to create share link");
  }
  return http::Response::json(offerResponse(buildPairingOffer(cfg_, base, code, record)));
}

http::Response TripMemberHandler::removeMember(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const std::string userId = req.param("userId");
  long long removed = 0;
  if (crypto::isUuid(userId)) {
    db::Session s(db_);
    removed = model::exec(s, "DELETE FROM trip_members WHERE trip_id = ? AND user_id = ?", {tripId, userId});
  }
  if (removed == 0) fail(404, "member not found");
  return http::Response::noContent();
}

}  // namespace wl::handler
