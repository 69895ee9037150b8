#include "handler/routes.hpp"

#include <boost/json.hpp>
#include <memory>

#include "auth/guards.hpp"
#include "handler/admin_settings.hpp"
#include "handler/auth.hpp"
#include "handler/device.hpp"
#include "handler/group.hpp"
#include "handler/inbox.hpp"
#include "handler/pair.hpp"
#include "handler/interaction.hpp"
#include "handler/place.hpp"
#include "handler/preference.hpp"
#include "handler/trip.hpp"
#include "handler/trip_member.hpp"
#include "handler/trip_slot.hpp"
#include "handler/user.hpp"
#include "handler/util.hpp"
#include "core/version.hpp"
#include "http/rate_limiter.hpp"
#include "http/router.hpp"

namespace wl::handler {

namespace {

using http::Request;

// Wraps a member operation of a shared handler object as a route handler.
template <class H>
http::Handler op(const std::shared_ptr<H>& h, http::Response (H::*fn)(Request&)) {
  return [h, fn](Request& req) { return ((*h).*fn)(req); };
}

}  // namespace

void RegisterPairRoute(http::Router& router, Deps& deps) {
  auto h = std::make_shared<PairHandler>(deps.db, deps.cfg);
  router.add("POST", "/api/pair", [h](http::Request& r) { return h->pair(r); },
             {http::rateLimit(10, std::chrono::seconds(60))});
}

void registerAuthRoutes(http::Group& api, Deps& deps) {
  auto h = std::make_shared<AuthHandler>(deps.db, deps.cfg);
  api.post("/auth/logout", [h](http::Request& r) { return h->logout(r); });
  api.get("/auth/me", [h](http::Request& r) { return h->me(r); });
  api.post("/auth/token", [h](http::Request& r) { return h->createToken(r); });
  api.del("/auth/token", [h](http::Request& r) { return h->revokeToken(r); });
  // Until the update checker runs, the status is the server's own version, no update.
  api.get("/update-status", [](http::Request&) {
    return http::Response::json(boost::json::object{{"current_version", kServerVersion},
                                                    {"latest_version", kServerVersion},
                                                    {"update_available", false}});
  });
}

void registerRoutes(http::Group& api, Deps& deps) {
  const auto admin = auth::adminOnly();
  const auto paid = auth::paidApiOnly();
  const auto human = auth::humanDeviceOnly();

  auto adminSettings = std::make_shared<AdminSettingsHandler>(deps.db, deps.cfg);
  auto preferences = std::make_shared<PreferenceHandler>(deps.db);
  auto groups = std::make_shared<GroupHandler>(deps.db, deps.cfg);
  auto places = std::make_shared<PlaceHandler>(deps.db, deps.cfg);
  auto interactions = std::make_shared<InteractionHandler>(deps.db);
  auto inbox = std::make_shared<InboxHandler>(deps.db);
  auto trips = std::make_shared<TripHandler>(deps.db, deps.cfg);
  auto slots = std::make_shared<TripSlotHandler>(deps.db);
  auto users = std::make_shared<UserHandler>(deps.db);
  auto devices = std::make_shared<DeviceHandler>(deps.db, deps.cfg);
  auto members = std::make_shared<TripMemberHandler>(deps.db, deps.cfg);
  auto util = std::make_shared<UtilHandler>(deps);

  api.get("/users", op(users, &UserHandler::list), {admin});
  api.post("/users", op(users, &UserHandler::create));
  api.get("/users/directory", op(users, &UserHandler::directory));
  api.put("/users/:id", op(users, &UserHandler::update), {admin});
  api.post("/users/:id/invite", op(devices, &DeviceHandler::regenerateInvite));
  api.post("/users/:id/reset-invite", op(devices, &DeviceHandler::resetInvite));
  api.put("/users/:id/paid-api", op(users, &UserHandler::setAllowPaidAPI), {admin});
  api.del("/users/:id", op(users, &UserHandler::remove));

  auto adminArea = api.group("/admin", {admin});
  adminArea.get("/settings", op(adminSettings, &AdminSettingsHandler::get));
  adminArea.put("/settings", op(adminSettings, &AdminSettingsHandler::update));

  api.get("/trips", op(trips, &TripHandler::list));
  api.post("/trips", op(trips, &TripHandler::create));
  api.get("/trips/:id", op(trips, &TripHandler::get));
  api.put("/trips/:id", op(trips, &TripHandler::update));
  api.del("/trips/:id", op(trips, &TripHandler::remove));
  api.get("/trips/:id/timeline", op(trips, &TripHandler::timeline));
  api.post("/trips/:id/transit", op(trips, &TripHandler::computeTransit), {paid});
  api.post("/trips/:id/transit/segment", op(trips, &TripHandler::computeSegmentTransit));
  api.get("/trips/:id/members", op(members, &TripMemberHandler::listMembers));
  api.post("/trips/:id/members", op(members, &TripMemberHandler::inviteMember));
  api.del("/trips/:id/members/:userId", op(members, &TripMemberHandler::removeMember));
  api.post("/trips/:id/share", op(members, &TripMemberHandler::shareTrip));
  api.post("/trips/:tripId/slots", op(slots, &TripSlotHandler::create));
  api.get("/trips/:tripId/slots", op(slots, &TripSlotHandler::list));
  api.put("/trips/:tripId/slots/:slotId", op(slots, &TripSlotHandler::update));
  api.del("/trips/:tripId/slots/:slotId", op(slots, &TripSlotHandler::remove));
  api.post("/trips/:tripId/slots/:slotId/places", op(slots, &TripSlotHandler::addPlace));
  api.get("/trips/:id/places", op(trips, &TripHandler::listPlaces));
  api.post("/trips/:id/places", op(trips, &TripHandler::addPlace));
  api.put("/trips/:id/places/reorder", op(trips, &TripHandler::reorderPlaces));
  api.put("/trips/:id/places/:placeId", op(trips, &TripHandler::updatePlace));
  api.del("/trips/:id/places/:placeId", op(trips, &TripHandler::deletePlace));

  api.get("/places", op(places, &PlaceHandler::list));
  api.post("/places", op(places, &PlaceHandler::create));
  api.get("/places/filters", op(places, &PlaceHandler::filters));
  api.get("/places/nearby", op(places, &PlaceHandler::getNearby));
  api.get("/places/bounds", op(places, &PlaceHandler::getInBounds));
  api.get("/places/:id/photo", op(places, &PlaceHandler::servePhoto), {human});
  api.get("/places/:id", op(places, &PlaceHandler::get));
  api.put("/places/:id", op(places, &PlaceHandler::update));
  api.del("/places/:id", op(places, &PlaceHandler::remove));
  api.put("/places/:id/archive", op(places, &PlaceHandler::archive));
  api.put("/places/:id/unarchive", op(places, &PlaceHandler::unarchive));
  api.post("/places/:id/reactions", op(interactions, &InteractionHandler::createReaction));
  api.get("/places/:id/reactions", op(interactions, &InteractionHandler::getReactions));
  api.del("/places/:id/reactions", op(interactions, &InteractionHandler::deleteReaction));

  api.post("/inbox", op(inbox, &InboxHandler::create));
  api.get("/inbox", op(inbox, &InboxHandler::list));
  api.put("/inbox/:id", op(inbox, &InboxHandler::update));
  api.del("/inbox/:id", op(inbox, &InboxHandler::remove));

  api.get("/preferences", op(preferences, &PreferenceHandler::get));
  api.put("/preferences", op(preferences, &PreferenceHandler::update));

  api.get("/resolve-url", op(util, &UtilHandler::resolveURL));
  api.get("/search-place", op(util, &UtilHandler::searchPlace), {paid});
  api.get("/search-accommodation", op(util, &UtilHandler::searchAccommodation), {paid});
  api.get("/search-nearby", op(util, &UtilHandler::searchNearby), {paid});
  api.post("/backfill-places", op(util, &UtilHandler::backfillPlaces), {paid});
  api.post("/distance-matrix", op(util, &UtilHandler::distanceMatrix), {paid});
  api.post("/transit-directions", op(util, &UtilHandler::transitDirections), {paid});

  api.post("/pairing/offer", op(devices, &DeviceHandler::createPairingOffer));
  api.post("/pairing/member-invite", op(devices, &DeviceHandler::createMemberInvite));
  api.post("/invites/token", op(devices, &DeviceHandler::storeInviteToken));
  api.get("/invites/tokens", op(devices, &DeviceHandler::listInviteTokens));
  api.post("/mcp-devices", op(devices, &DeviceHandler::createMCPDevice));
  api.get("/devices", op(devices, &DeviceHandler::listDevices));
  api.del("/devices/:id", op(devices, &DeviceHandler::revokeDevice));

  api.post("/groups", op(groups, &GroupHandler::create));
  api.get("/groups", op(groups, &GroupHandler::list));
  api.del("/groups/:id", op(groups, &GroupHandler::remove));
  api.get("/groups/:id/members", op(groups, &GroupHandler::listMembers), {human});
  api.post("/groups/:id/members", op(groups, &GroupHandler::addMember));
  api.del("/groups/:id/members/:userId", op(groups, &GroupHandler::removeMember));
  api.get("/groups/:id/messages", op(groups, &GroupHandler::listMessages));
  api.post("/groups/:id/messages", op(groups, &GroupHandler::createMessage));
}

}  // namespace wl::handler
