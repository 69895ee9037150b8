#include "handler/routes.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <memory>

#include "auth/guards.hpp"
#include "handler/admin_settings.hpp"
#include "handler/album.hpp"
#include "handler/answer_cache.hpp"
#include "handler/auth.hpp"
#include "handler/device.hpp"
#include "handler/event.hpp"
#include "handler/group.hpp"
#include "handler/inbox.hpp"
#include "handler/notification.hpp"
#include "handler/pair.hpp"
#include "handler/interaction.hpp"
#include "handler/photo.hpp"
#include "handler/place.hpp"
#include "handler/preference.hpp"
#include "handler/push.hpp"
#include "handler/todo.hpp"
#include "handler/trip.hpp"
#include "handler/trip_itinerary.hpp"
#include "handler/trip_member.hpp"
#include "handler/trip_slot.hpp"
#include "handler/trip_transfer.hpp"
#include "handler/trip_transit.hpp"
#include "handler/user.hpp"
#include "handler/util.hpp"
#include "hub/updatecheck.hpp"
#include "http/rate_limiter.hpp"
#include "http/router.hpp"
#include "photo/photo_service.hpp"
#include "storage/storage.hpp"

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
  api.get("/update-status", [updates = &deps.updates](http::Request&) {
    updates->Refresh();
    return http::Response::json(hub::updatecheck::toJson(updates->status()));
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
  auto itinerary = std::make_shared<ItineraryHandler>(deps.db);
  auto transfers = std::make_shared<TripTransferHandler>(deps.db, deps.clock, deps.importLimits);
  auto transit = std::make_shared<TripTransitHandler>(deps.db, deps.cfg);
  auto slots = std::make_shared<TripSlotHandler>(deps.db);
  auto users = std::make_shared<UserHandler>(deps.db);
  auto devices = std::make_shared<DeviceHandler>(deps.db, deps.cfg);
  auto members = std::make_shared<TripMemberHandler>(deps.db, deps.cfg);
  auto events = std::make_shared<EventHandler>(deps.db, deps.clock);
  auto todos = std::make_shared<TodoHandler>(deps.db);
  auto pushes = std::make_shared<PushHandler>(deps.db, deps.cfg);
  auto notifications = std::make_shared<NotificationHandler>(deps.push);
  if (!deps.storage) deps.storage = storage::openStorage(deps.cfg);
  // Two renders at once; with those waiting, photos hold at most half of the worker threads.
  if (!deps.renders) {
    const int waiting = std::clamp(deps.cfg.Workers / 2 - 2, 1, 16);
    deps.renders = std::make_shared<photo::RenderGate>(2, static_cast<std::size_t>(waiting));
  }
  auto photoService = std::make_shared<photo::PhotoService>(*deps.storage, deps.renders);
  auto photos = std::make_shared<PhotoHandler>(deps.db, deps.cfg, photoService, deps.storage);
  auto albums = std::make_shared<AlbumHandler>(deps.db, deps.cfg, deps.storage, photoService);
  const auto upload = http::kUploadBodyLimit;
  // Reads that call outside services or stream media: never on an I/O thread.
  const auto blocking = http::Work::Blocking;
  auto util = std::make_shared<UtilHandler>(deps);
  // The heavy reads are replayed from the answer cache until the next write.
  if (!deps.answers) deps.answers = std::make_shared<AnswerCache>();
  auto cached = [&](http::Handler read) { return cachedRead(deps.answers, deps.db, std::move(read)); };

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
  api.get("/trips/:id", cached(op(trips, &TripHandler::get)));
  api.put("/trips/:id", op(trips, &TripHandler::update));
  api.del("/trips/:id", op(trips, &TripHandler::remove));
  api.get("/trips/:id/timeline", cached(op(trips, &TripHandler::timeline)));
  api.get("/trips/:id/export", op(transfers, &TripTransferHandler::exportTrip));
  api.get("/trips/:id/export.ics", op(transfers, &TripTransferHandler::exportCalendar));
  api.get("/trips/:id/export.gpx", op(transfers, &TripTransferHandler::exportGpx));
  api.post("/trips/import", op(transfers, &TripTransferHandler::importTrip), {}, http::kUploadBodyLimit);
  api.get("/trips/:id/todos", op(todos, &TodoHandler::list));
  api.post("/trips/:id/todos", op(todos, &TodoHandler::create));
  api.put("/trips/:id/todos/:todoId", op(todos, &TodoHandler::update));
  api.del("/trips/:id/todos/:todoId", op(todos, &TodoHandler::remove));
  api.post("/trips/:id/todos/:todoId/check", op(todos, &TodoHandler::check));
  api.post("/trips/:id/transit", op(transit, &TripTransitHandler::computeTransit), {paid});
  api.post("/trips/:id/transit/segment", op(transit, &TripTransitHandler::computeSegmentTransit));
  api.get("/trips/:id/members", op(members, &TripMemberHandler::listMembers));
  api.post("/trips/:id/members", op(members, &TripMemberHandler::inviteMember));
  api.del("/trips/:id/members/:userId", op(members, &TripMemberHandler::removeMember));
  api.post("/trips/:id/share", op(members, &TripMemberHandler::shareTrip));
  api.post("/trips/:tripId/slots", op(slots, &TripSlotHandler::create));
  api.get("/trips/:tripId/slots", op(slots, &TripSlotHandler::list));
  api.put("/trips/:tripId/slots/:slotId", op(slots, &TripSlotHandler::update));
  api.del("/trips/:tripId/slots/:slotId", op(slots, &TripSlotHandler::remove));
  api.post("/trips/:tripId/slots/:slotId/places", op(slots, &TripSlotHandler::addPlace));
  api.get("/trips/:id/places", cached(op(itinerary, &ItineraryHandler::listPlaces)));
  api.post("/trips/:id/places", op(itinerary, &ItineraryHandler::addPlace));
  api.put("/trips/:id/places/reorder", op(itinerary, &ItineraryHandler::reorderPlaces));
  api.put("/trips/:id/places/:placeId", op(itinerary, &ItineraryHandler::updatePlace));
  api.del("/trips/:id/places/:placeId", op(itinerary, &ItineraryHandler::deletePlace));
  api.post("/trips/:tripId/photos", op(photos, &PhotoHandler::upload), {}, upload);
  api.post("/trips/:tripId/videos", op(photos, &PhotoHandler::uploadVideo), {}, upload);
  api.get("/trips/:tripId/photos", op(photos, &PhotoHandler::listByTrip), {human});

  api.get("/places", cached(op(places, &PlaceHandler::list)));
  api.post("/places", op(places, &PlaceHandler::create));
  api.get("/places/filters", op(places, &PlaceHandler::filters));
  api.get("/places/nearby", cached(op(places, &PlaceHandler::getNearby)));
  api.get("/places/bounds", op(places, &PlaceHandler::getInBounds));
  api.get("/places/:id/photo", op(places, &PlaceHandler::servePhoto), {human}, blocking);
  api.get("/places/:id", op(places, &PlaceHandler::get));
  api.put("/places/:id", op(places, &PlaceHandler::update));
  api.del("/places/:id", op(places, &PlaceHandler::remove));
  api.put("/places/:id/archive", op(places, &PlaceHandler::archive));
  api.put("/places/:id/unarchive", op(places, &PlaceHandler::unarchive));
  api.post("/places/:id/reactions", op(interactions, &InteractionHandler::createReaction));
  api.get("/places/:id/reactions", op(interactions, &InteractionHandler::getReactions));
  api.del("/places/:id/reactions", op(interactions, &InteractionHandler::deleteReaction));

  api.get("/events", op(events, &EventHandler::list));
  api.post("/events", op(events, &EventHandler::create));
  api.get("/events/matches", op(events, &EventHandler::listMatches));
  api.put("/events/:id", op(events, &EventHandler::update));
  api.del("/events/:id", op(events, &EventHandler::remove));
  api.post("/events/:id/add-to-trip", op(events, &EventHandler::addToTrip));
  api.get("/albums", op(albums, &AlbumHandler::list));
  api.post("/albums", op(albums, &AlbumHandler::create));
  api.get("/albums/:id", op(albums, &AlbumHandler::get));
  api.put("/albums/:id", op(albums, &AlbumHandler::update));
  api.del("/albums/:id", op(albums, &AlbumHandler::remove));
  api.put("/albums/:id/cover", op(albums, &AlbumHandler::setCover));
  api.get("/albums/:id/photos", op(albums, &AlbumHandler::listPhotos), {human});
  api.post("/albums/:id/photos", op(albums, &AlbumHandler::addPhotos), {human});
  api.post("/albums/:id/upload", op(albums, &AlbumHandler::upload), {human}, upload);
  api.del("/albums/:id/photos/:photoId", op(albums, &AlbumHandler::removePhoto));
  api.post("/albums/:id/trips", op(albums, &AlbumHandler::linkTrip));
  api.del("/albums/:id/trips/:tripId", op(albums, &AlbumHandler::unlinkTrip));

  auto photoArea = api.group("/photos", {human});
  photoArea.get("", op(photos, &PhotoHandler::list));
  photoArea.get("/:id/file", op(photos, &PhotoHandler::serveFile), {}, blocking);
  photoArea.put("/:id", op(photos, &PhotoHandler::update));
  photoArea.del("/:id", op(photos, &PhotoHandler::remove));
  photoArea.put("/:id/location", op(photos, &PhotoHandler::setLocation));

  api.post("/inbox", op(inbox, &InboxHandler::create));
  api.get("/inbox", op(inbox, &InboxHandler::list));
  api.put("/inbox/:id", op(inbox, &InboxHandler::update));
  api.del("/inbox/:id", op(inbox, &InboxHandler::remove));

  api.get("/preferences", op(preferences, &PreferenceHandler::get));
  api.put("/preferences", op(preferences, &PreferenceHandler::update));

  api.post("/notifications/test", op(notifications, &NotificationHandler::test));
  api.get("/push/vapid-key", op(pushes, &PushHandler::vapidKey));
  auto pushArea = api.group("/push/subscriptions", {human});
  pushArea.post("", op(pushes, &PushHandler::subscribe));
  pushArea.del("", op(pushes, &PushHandler::unsubscribe));
  api.get("/resolve-url", op(util, &UtilHandler::resolveURL), {}, blocking);
  api.get("/search-place", op(util, &UtilHandler::searchPlace), {paid}, blocking);
  api.get("/search-accommodation", op(util, &UtilHandler::searchAccommodation), {paid}, blocking);
  api.get("/search-nearby", op(util, &UtilHandler::searchNearby), {paid}, blocking);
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
