/*
 * Builds the table that ties each API method and path to a handler method, along with its guards,
 * body limit and kind of thread. registerRoutes creates the shared handlers and the answer-keeping
 * middleware, then hands both to the part functions, which add the routes to the group. Pairing
 * and authentication are registered by functions of their own, with their own handler objects. The
 * routes keep references into Deps, so Deps must outlive them.
 */
#include "handler/routes.hpp"

#include <boost/json.hpp>
#include <cassert>
#include <memory>

#include "auth/guards.hpp"
#include "db/database.hpp"
#include "handler/admin_settings.hpp"
#include "handler/album.hpp"
#include "handler/auth.hpp"
#include "handler/device.hpp"
#include "handler/event.hpp"
#include "handler/group.hpp"
#include "handler/inbox.hpp"
#include "handler/interaction.hpp"
#include "handler/notification.hpp"
#include "handler/pair.hpp"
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
#include "http/answer_cache.hpp"
#include "http/rate_limiter.hpp"
#include "http/router.hpp"
#include "hub/updatecheck.hpp"
#include "photo/photo_service.hpp"

namespace wl::handler {

namespace {

using http::Request;

// Wraps a member operation of a shared handler object as a route handler.
template <class H>
http::Handler op(const std::shared_ptr<H>& h, http::Response (H::*fn)(Request&)) {
  // The closure holds its own copy of the shared_ptr, which keeps the handler alive after the
  // Handlers struct, a local of registerRoutes, is gone. Requests on several threads call the same
  // object, so a handler must not keep the state of one request in its fields.
  return [h, fn](Request& req) { return ((*h).*fn)(req); };
}

// One object per resource, shared by all threads, made once for the whole table.
struct Handlers {
  // The constructor dereferences deps.storage for the photo service, so storage must be set before
  // a Handlers is made. Many handlers take parts of deps by reference, as PlaceHandler does with
  // db and cfg, and do not own them.
  explicit Handlers(Deps& deps)
      : adminSettings(std::make_shared<AdminSettingsHandler>(deps.db, deps.cfg)),
        preferences(std::make_shared<PreferenceHandler>(deps.db)),
        groups(std::make_shared<GroupHandler>(deps.db, deps.cfg)),
        places(std::make_shared<PlaceHandler>(deps.db, deps.cfg)),
        interactions(std::make_shared<InteractionHandler>(deps.db)),
        inbox(std::make_shared<InboxHandler>(deps.db)),
        trips(std::make_shared<TripHandler>(deps.db, deps.cfg)),
        itinerary(std::make_shared<ItineraryHandler>(deps.db)),
        transfers(std::make_shared<TripTransferHandler>(deps.db, deps.clock, deps.importLimits)),
        transit(std::make_shared<TripTransitHandler>(deps.db, deps.cfg)),
        slots(std::make_shared<TripSlotHandler>(deps.db)),
        users(std::make_shared<UserHandler>(deps.db)),
        devices(std::make_shared<DeviceHandler>(deps.db, deps.cfg)),
        members(std::make_shared<TripMemberHandler>(deps.db, deps.cfg)),
        events(std::make_shared<EventHandler>(deps.db, deps.clock)),
        todos(std::make_shared<TodoHandler>(deps.db)),
        pushes(std::make_shared<PushHandler>(deps.db, deps.cfg)),
        notifications(std::make_shared<NotificationHandler>(deps.push)),
        photoService(std::make_shared<photo::PhotoService>(*deps.storage, deps.renders)),
        photos(std::make_shared<PhotoHandler>(deps.db, deps.cfg, photoService, deps.storage)),
        albums(std::make_shared<AlbumHandler>(deps.db, deps.cfg, deps.storage, photoService)),
        util(std::make_shared<UtilHandler>(deps)) {}

  std::shared_ptr<AdminSettingsHandler> adminSettings;
  std::shared_ptr<PreferenceHandler> preferences;
  std::shared_ptr<GroupHandler> groups;
  std::shared_ptr<PlaceHandler> places;
  std::shared_ptr<InteractionHandler> interactions;
  std::shared_ptr<InboxHandler> inbox;
  std::shared_ptr<TripHandler> trips;
  std::shared_ptr<ItineraryHandler> itinerary;
  std::shared_ptr<TripTransferHandler> transfers;
  std::shared_ptr<TripTransitHandler> transit;
  std::shared_ptr<TripSlotHandler> slots;
  std::shared_ptr<UserHandler> users;
  std::shared_ptr<DeviceHandler> devices;
  std::shared_ptr<TripMemberHandler> members;
  std::shared_ptr<EventHandler> events;
  std::shared_ptr<TodoHandler> todos;
  std::shared_ptr<PushHandler> pushes;
  std::shared_ptr<NotificationHandler> notifications;
  // Must stay declared above photos and albums. Members are initialised in the order of
  // declaration, whatever the order in the constructor's list, and those two copy this pointer;
  // declared below them, it would be read before it was constructed.
  std::shared_ptr<photo::PhotoService> photoService;
  std::shared_ptr<PhotoHandler> photos;
  std::shared_ptr<AlbumHandler> albums;
  std::shared_ptr<UtilHandler> util;
};

// The table below is one list cut into parts that are registered in this order: the order
// decides which route answers a path that two patterns match.

void registerAccountRoutes(http::Group& api, const Handlers& h) {
  // The guard is attached route by route because /users mixes admin routes with others. A new
  // route under /users is therefore not restricted to admins unless it names the guard itself.
  const auto admin = auth::adminOnly();
  api.get("/users", op(h.users, &UserHandler::list), {admin});
  api.post("/users", op(h.users, &UserHandler::create));
  api.get("/users/directory", op(h.users, &UserHandler::directory));
  api.put("/users/:id", op(h.users, &UserHandler::update), {admin});
  api.post("/users/:id/invite", op(h.devices, &DeviceHandler::regenerateInvite));
  api.post("/users/:id/reset-invite", op(h.devices, &DeviceHandler::resetInvite));
  api.put("/users/:id/paid-api", op(h.users, &UserHandler::setAllowPaidAPI), {admin});
  api.del("/users/:id", op(h.users, &UserHandler::remove));

  // Here the guard sits on the group, so routes added through adminArea get both the /admin prefix
  // and the guard without naming either.
  auto adminArea = api.group("/admin", {admin});
  adminArea.get("/settings", op(h.adminSettings, &AdminSettingsHandler::get));
  adminArea.put("/settings", op(h.adminSettings, &AdminSettingsHandler::update));
  adminArea.get("/status", op(h.adminSettings, &AdminSettingsHandler::status));
}

// `kept` replays the heavy reads until the next write.
void registerTripRoutes(http::Group& api, const Handlers& h, const http::Middleware& kept) {
  const auto& trips = h.trips;
  api.get("/trips", op(trips, &TripHandler::list));
  api.post("/trips", op(trips, &TripHandler::create));
  // A route replays kept answers only if it lists the middleware. It suits reads whose answer
  // depends on the request and on data covered by the database's data version; a handler that also
  // reads something else could be answered with an outdated result.
  api.get("/trips/:id", op(trips, &TripHandler::get), {kept});
  api.put("/trips/:id", op(trips, &TripHandler::update));
  api.del("/trips/:id", op(trips, &TripHandler::remove));
  api.get("/trips/:id/timeline", op(trips, &TripHandler::timeline), {kept});
  api.get("/trips/:id/export", op(h.transfers, &TripTransferHandler::exportTrip));
  api.get("/trips/:id/export.ics", op(h.transfers, &TripTransferHandler::exportCalendar));
  api.get("/trips/:id/export.gpx", op(h.transfers, &TripTransferHandler::exportGpx));
  // The empty braces stand for "no extra middleware" and are needed to reach the body limit, which
  // is the fourth argument.
  api.post("/trips/import", op(h.transfers, &TripTransferHandler::importTrip), {}, http::kUploadBodyLimit);
  api.get("/trips/:id/todos", op(h.todos, &TodoHandler::list));
  api.post("/trips/:id/todos", op(h.todos, &TodoHandler::create));
  api.put("/trips/:id/todos/:todoId", op(h.todos, &TodoHandler::update));
  api.del("/trips/:id/todos/:todoId", op(h.todos, &TodoHandler::remove));
  api.post("/trips/:id/todos/:todoId/check", op(h.todos, &TodoHandler::check));
  api.post("/trips/:id/transit", op(h.transit, &TripTransitHandler::computeTransit), {auth::paidApiOnly()});
  api.post("/trips/:id/transit/segment", op(h.transit, &TripTransitHandler::computeSegmentTransit));
  api.get("/trips/:id/members", op(h.members, &TripMemberHandler::listMembers));
  api.post("/trips/:id/members", op(h.members, &TripMemberHandler::inviteMember));
  api.del("/trips/:id/members/:userId", op(h.members, &TripMemberHandler::removeMember));
  api.post("/trips/:id/share", op(h.members, &TripMemberHandler::shareTrip));
  // The name after the colon is the key under which a handler reads the value, as servePhoto does
  // with req.param("id"). Changing :tripId to :id here would thus need the same change in the slot
  // handler.
  api.post("/trips/:tripId/slots", op(h.slots, &TripSlotHandler::create));
  api.get("/trips/:tripId/slots", op(h.slots, &TripSlotHandler::list));
  api.put("/trips/:tripId/slots/:slotId", op(h.slots, &TripSlotHandler::update));
  api.del("/trips/:tripId/slots/:slotId", op(h.slots, &TripSlotHandler::remove));
  api.post("/trips/:tripId/slots/:slotId/places", op(h.slots, &TripSlotHandler::addPlace));
  api.get("/trips/:id/places", op(h.itinerary, &ItineraryHandler::listPlaces), {kept});
  api.post("/trips/:id/places", op(h.itinerary, &ItineraryHandler::addPlace));
  // Has to stay above the PUT route with :placeId. Both patterns match /trips/7/places/reorder,
  // and if the other came first, the word "reorder" would be taken for a place id.
  api.put("/trips/:id/places/reorder", op(h.itinerary, &ItineraryHandler::reorderPlaces));
  api.put("/trips/:id/places/:placeId", op(h.itinerary, &ItineraryHandler::updatePlace));
  api.del("/trips/:id/places/:placeId", op(h.itinerary, &ItineraryHandler::deletePlace));
  const auto upload = http::kUploadBodyLimit;
  // The photo handler serves these trip paths as well as the /photos group further down, so a
  // change to it touches both parts of the table.
  api.post("/trips/:tripId/photos", op(h.photos, &PhotoHandler::upload), {}, upload);
  api.post("/trips/:tripId/videos", op(h.photos, &PhotoHandler::uploadVideo), {}, upload);
  api.get("/trips/:tripId/photos", op(h.photos, &PhotoHandler::listByTrip), {auth::humanDeviceOnly()});
}

void registerPlaceRoutes(http::Group& api, const Handlers& h, const http::Middleware& kept) {
  const auto& places = h.places;
  api.get("/places", op(places, &PlaceHandler::list), {kept});
  api.post("/places", op(places, &PlaceHandler::create));
  // The fixed names filters, nearby and bounds must be registered before GET /places/:id, which
  // also matches them. Below it, /places/nearby would be answered as a lookup of the place with id
  // "nearby".
  api.get("/places/filters", op(places, &PlaceHandler::filters));
  api.get("/places/nearby", op(places, &PlaceHandler::getNearby), {kept});
  api.get("/places/bounds", op(places, &PlaceHandler::getInBounds));
  // Streams media: never on an I/O thread.
  api.get("/places/:id/photo", op(places, &PlaceHandler::servePhoto), {auth::humanDeviceOnly()},
          http::Work::Blocking);
  // Matches whatever single segment follows /places/, so a new GET route with a fixed name goes
  // above this line. The photo and reactions paths have one segment more and do not compete with
  // it.
  api.get("/places/:id", op(places, &PlaceHandler::get));
  api.put("/places/:id", op(places, &PlaceHandler::update));
  api.del("/places/:id", op(places, &PlaceHandler::remove));
  api.put("/places/:id/archive", op(places, &PlaceHandler::archive));
  api.put("/places/:id/unarchive", op(places, &PlaceHandler::unarchive));
  // Reactions live under the place's path but belong to the interaction handler; the :id they
  // receive is the id of the place, not of a reaction.
  api.post("/places/:id/reactions", op(h.interactions, &InteractionHandler::createReaction));
  api.get("/places/:id/reactions", op(h.interactions, &InteractionHandler::getReactions));
  api.del("/places/:id/reactions", op(h.interactions, &InteractionHandler::deleteReaction));
}

void registerEventAndAlbumRoutes(http::Group& api, const Handlers& h) {
  const auto human = auth::humanDeviceOnly();
  api.get("/events", op(h.events, &EventHandler::list));
  api.post("/events", op(h.events, &EventHandler::create));
  // No GET /events/:id exists in this table, so nothing competes with this path. Such a route, if
  // added, would have to go below this one.
  api.get("/events/matches", op(h.events, &EventHandler::listMatches));
  api.put("/events/:id", op(h.events, &EventHandler::update));
  api.del("/events/:id", op(h.events, &EventHandler::remove));
  api.post("/events/:id/add-to-trip", op(h.events, &EventHandler::addToTrip));
  const auto& albums = h.albums;
  api.get("/albums", op(albums, &AlbumHandler::list));
  api.post("/albums", op(albums, &AlbumHandler::create));
  api.get("/albums/:id", op(albums, &AlbumHandler::get));
  api.put("/albums/:id", op(albums, &AlbumHandler::update));
  api.del("/albums/:id", op(albums, &AlbumHandler::remove));
  api.put("/albums/:id/cover", op(albums, &AlbumHandler::setCover));
  api.get("/albums/:id/photos", op(albums, &AlbumHandler::listPhotos), {human});
  api.post("/albums/:id/photos", op(albums, &AlbumHandler::addPhotos), {human});
  // Needs both optional arguments: the guard as the third and the upload body limit as the fourth.
  // The limit is set per route, so another upload route has to name it too.
  api.post("/albums/:id/upload", op(albums, &AlbumHandler::upload), {human}, http::kUploadBodyLimit);
  api.del("/albums/:id/photos/:photoId", op(albums, &AlbumHandler::removePhoto));
  api.post("/albums/:id/trips", op(albums, &AlbumHandler::linkTrip));
  api.del("/albums/:id/trips/:tripId", op(albums, &AlbumHandler::unlinkTrip));
}

void registerPhotoAndInboxRoutes(http::Group& api, const Handlers& h) {
  // The guard on the group covers the five photo routes below, which is why none of them repeats
  // it. The empty path stands for /photos itself.
  auto photoArea = api.group("/photos", {auth::humanDeviceOnly()});
  photoArea.get("", op(h.photos, &PhotoHandler::list));
  // GET routes in this table pass the kind of work as fourth argument, where the upload routes
  // pass a body limit. Blocking keeps the sending of a file off the I/O threads.
  photoArea.get("/:id/file", op(h.photos, &PhotoHandler::serveFile), {}, http::Work::Blocking);
  photoArea.put("/:id", op(h.photos, &PhotoHandler::update));
  photoArea.del("/:id", op(h.photos, &PhotoHandler::remove));
  photoArea.put("/:id/location", op(h.photos, &PhotoHandler::setLocation));

  api.post("/inbox", op(h.inbox, &InboxHandler::create));
  api.get("/inbox", op(h.inbox, &InboxHandler::list));
  api.put("/inbox/:id", op(h.inbox, &InboxHandler::update));
  api.del("/inbox/:id", op(h.inbox, &InboxHandler::remove));

  // The path has no id because the preferences are those of the caller, found through the identity
  // on the request.
  api.get("/preferences", op(h.preferences, &PreferenceHandler::get));
  api.put("/preferences", op(h.preferences, &PreferenceHandler::update));
}

// Push, and the tools on outside services (those that read are never on an I/O thread).
void registerToolRoutes(http::Group& api, const Handlers& h) {
  const auto paid = auth::paidApiOnly();
  const auto blocking = http::Work::Blocking;
  api.post("/notifications/test", op(h.notifications, &NotificationHandler::test));
  api.get("/push/vapid-key", op(h.pushes, &PushHandler::vapidKey));
  // Neither route has an id in its path: the handler takes the endpoint from the JSON body, for
  // DELETE as well as for POST.
  auto pushArea = api.group("/push/subscriptions", {auth::humanDeviceOnly()});
  pushArea.post("", op(h.pushes, &PushHandler::subscribe));
  pushArea.del("", op(h.pushes, &PushHandler::unsubscribe));
  const auto& util = h.util;
  // Listed without the paid guard, unlike the three searches that follow, but it shares their
  // blocking kind of work.
  api.get("/resolve-url", op(util, &UtilHandler::resolveURL), {}, blocking);
  api.get("/search-place", op(util, &UtilHandler::searchPlace), {paid}, blocking);
  api.get("/search-accommodation", op(util, &UtilHandler::searchAccommodation), {paid}, blocking);
  api.get("/search-nearby", op(util, &UtilHandler::searchNearby), {paid}, blocking);
  api.post("/backfill-places", op(util, &UtilHandler::backfillPlaces), {paid});
  api.post("/distance-matrix", op(util, &UtilHandler::distanceMatrix), {paid});
  api.post("/transit-directions", op(util, &UtilHandler::transitDirections), {paid});
}

void registerDeviceAndGroupRoutes(http::Group& api, const Handlers& h) {
  const auto& devices = h.devices;
  // Pairing offers, invites, invite tokens and MCP devices all go to the one device handler,
  // although their paths share no prefix.
  api.post("/pairing/offer", op(devices, &DeviceHandler::createPairingOffer));
  api.post("/pairing/member-invite", op(devices, &DeviceHandler::createMemberInvite));
  api.post("/invites/token", op(devices, &DeviceHandler::storeInviteToken));
  api.get("/invites/tokens", op(devices, &DeviceHandler::listInviteTokens));
  api.post("/mcp-devices", op(devices, &DeviceHandler::createMCPDevice));
  api.get("/devices", op(devices, &DeviceHandler::listDevices));
  api.del("/devices/:id", op(devices, &DeviceHandler::revokeDevice));

  const auto& groups = h.groups;
  api.post("/groups", op(groups, &GroupHandler::create));
  api.get("/groups", op(groups, &GroupHandler::list));
  api.del("/groups/:id", op(groups, &GroupHandler::remove));
  api.get("/groups/:id/members", op(groups, &GroupHandler::listMembers), {auth::humanDeviceOnly()});
  api.post("/groups/:id/members", op(groups, &GroupHandler::addMember));
  api.del("/groups/:id/members/:userId", op(groups, &GroupHandler::removeMember));
  api.get("/groups/:id/messages", op(groups, &GroupHandler::listMessages));
  api.post("/groups/:id/messages", op(groups, &GroupHandler::createMessage));
}

}  // namespace

// Goes straight to the router with its full path instead of through the api group, so middleware
// attached to that group does not come with it. The only middleware named here is the rate limit
// of 10 requests in 60 seconds.
void registerPairRoute(http::Router& router, Deps& deps) {
  auto h = std::make_shared<PairHandler>(deps.db, deps.cfg);
  router.add("POST", "/api/pair", [h](http::Request& r) { return h->pair(r); },
             {http::rateLimit(10, std::chrono::seconds(60))});
}

void registerAuthRoutes(http::Group& api, Deps& deps) {
  // The four handler routes below share this object, and the copies of the pointer in their
  // lambdas keep it alive after the function returns.
  auto h = std::make_shared<AuthHandler>(deps.db, deps.cfg);
  api.post("/auth/logout", [h](http::Request& r) { return h->logout(r); });
  api.get("/auth/me", [h](http::Request& r) { return h->me(r); });
  api.post("/auth/token", [h](http::Request& r) { return h->createToken(r); });
  api.del("/auth/token", [h](http::Request& r) { return h->revokeToken(r); });
  // Captures the address of deps.updates, not a copy, so each request works on the one shared
  // update checker.
  api.get("/update-status", [updates = &deps.updates](http::Request&) {
    // Comes before status() is read; the other way round, the answer could only show the state
    // from before this request's refresh.
    updates->Refresh();
    return http::Response::json(hub::updatecheck::toJson(updates->status()));
  });
}

void registerRoutes(http::Group& api, Deps& deps) {
  // Must precede the construction of Handlers, which dereferences deps.storage. An assert
  // disappears when NDEBUG is defined, so setting all three pointers remains a duty of the caller.
  assert(deps.storage && deps.renders && deps.answers);  // app::composeServices
  const Handlers h(deps);
  // One middleware object serves the trip and place routes, so they share the store in
  // deps.answers. The lambda supplies the current data version: an answer kept at version 7 can be
  // replayed while it still returns 7, and a write that moves it to 8 ends that.
  const http::Middleware kept =
      http::keptAnswers(deps.answers, [&db = deps.db]() -> std::optional<std::uint64_t> {
        const auto versions = db.currentVersions();
        // Without versions there is no number to compare, and nullopt says so; a made-up value
        // such as 0 could be mistaken for a real version.
        if (!versions) return std::nullopt;
        return versions->data;
      });
  // The order of these calls matters only where patterns of two parts can match the same path;
  // check for such an overlap before moving a call or adding a part.
  registerAccountRoutes(api, h);
  registerTripRoutes(api, h, kept);
  registerPlaceRoutes(api, h, kept);
  registerEventAndAlbumRoutes(api, h);
  registerPhotoAndInboxRoutes(api, h);
  registerToolRoutes(api, h);
  registerDeviceAndGroupRoutes(api, h);
}

}  // namespace wl::handler
