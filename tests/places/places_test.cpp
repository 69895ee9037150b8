// The place library operations, called directly as any entry point calls them.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "model/photo.hpp"
#include "model/trip.hpp"
#include "model/trip_container.hpp"
#include "model/trip_place.hpp"
#include "places/places.hpp"

namespace wl::test {
namespace {

using places::PlaceSearch;

// Sets up two callers in separate groups, ann in `mine` and bob in `theirs`. Most checks act as
// ann and use bob's rows as data she must not reach.
class PlacesTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The base class opens the database that user() and group() write to, so it has to run first.
    LibraryTest::SetUp();
    ann = user("ann@x");
    bob = user("bob@x");
    // Groups come after users because group() stores the members' user ids and takes the first
    // member as creator.
    mine = group({ann});
    theirs = group({bob});
  }
  Caller ann, bob;
  std::string mine, theirs;
};

// Writes the columns that the place() helper does not take, straight to the row and without going
// through the library operations.
void setCity(db::Database& db, const model::Place& p, const char* country, const char* city, const char* category) {
  db::Session s(db);
  model::update<model::Place>(s, p.id, {{"country", country}, {"city", city}, {"category", category}});
}

TEST_P(PlacesTest, SearchSeesOnlyTheCallersLiveActivePlacesAndAppliesEachFilter) {
  // Each place() call gets a later created_at, so Duomo, made second, comes before Cafe Roma in
  // newest-first order.
  setCity(db(), place(mine, "Cafe Roma"), "Italy", "Rome", "restaurant");
  setCity(db(), place(mine, "Duomo"), "Italy", "Milan", "attraction");
  // This row and the next also contain "cafe". If the status or group filter were dropped, the
  // text case would find 3 rows instead of 1.
  place(mine, "Old Cafe", 0, 0, "archived");
  place(theirs, "Cafe Secret");
  struct Case {
    const char* name;
    PlaceSearch search;
    std::vector<std::string> want;
    long long total;
  };
  // The total counts all matches before paging, so page 2 with a limit of 1 returns one name and
  // still reports 2. A foreign or malformed group id gives an empty page, not an error, and the
  // search text is trimmed as well as case-folded.
  const std::vector<Case> cases = {
      {"all, newest first", {}, {"Duomo", "Cafe Roma"}, 2},
      {"text folds case", {.text = "  cAFE "}, {"Cafe Roma"}, 1},
      {"text with a LIKE wildcard is literal", {.text = "%"}, {}, 0},
      {"category list", {.categories = {"hotel", "attraction"}}, {"Duomo"}, 1},
      {"country and city", {.country = "Italy", .city = "Rome"}, {"Cafe Roma"}, 1},
      {"own group", {.groupId = mine}, {"Duomo", "Cafe Roma"}, 2},
      {"another's group", {.groupId = theirs}, {}, 0},
      {"no group id", {.groupId = "junk"}, {}, 0},
      {"second page", {.page = 2, .limit = 1}, {"Cafe Roma"}, 2},
      {"page below one reads the first", {.page = -3, .limit = 1}, {"Duomo"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = places::searchLibrary(db(), ann, c.search);
    ASSERT_TRUE(page.ok()) << page.error().cause;
    EXPECT_EQ(namesOf(page->places), c.want);
    EXPECT_EQ(page->total, c.total);
  }
  // A limit of 0 falls back to the default size, while one that is too large is cut to the maximum
  // rather than refused.
  EXPECT_EQ(places::searchLibrary(db(), ann, {.limit = 0})->limit, places::kDefaultPageSize);
  EXPECT_EQ(places::searchLibrary(db(), ann, {.limit = 100000})->limit, places::kMaxPageSize);
  // A default Caller is not authenticated; the search answers it with an empty page instead of an
  // error.
  auto anon = places::searchLibrary(db(), Caller{}, {});
  ASSERT_TRUE(anon.ok());
  EXPECT_EQ(anon->total, 0);
}

TEST_P(PlacesTest, FilterValuesCountCitiesOfTheCallersGroups) {
  setCity(db(), place(mine, "a"), "Italy", "Rome", "");
  setCity(db(), place(mine, "b"), "Italy", "Rome", "");
  setCity(db(), place(mine, "c"), "Italy", "Milan", "");
  setCity(db(), place(theirs, "d"), "France", "Paris", "");
  auto values = places::listFilterValues(db(), ann, std::nullopt);
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 2u);
  // Rome leads with 2 places against 1 for Milan, although Milan comes first by name and was added
  // later. Paris belongs to the other group and is left out.
  EXPECT_EQ((*values)[0].city, "Rome");
  EXPECT_EQ((*values)[0].count, 2);
  EXPECT_EQ((*values)[1].city, "Milan");
  EXPECT_TRUE(places::listFilterValues(db(), ann, std::string("junk"))->empty());
}

// 60 places on a line east of the centre, 100 m apart: more than one answer holds, so the
// search must grow its box and still give exactly the 50 nearest, nearest first.
TEST_P(PlacesTest, NearbyGivesTheNearestFiftyWithinTheRadiusNearestFirst) {
  const double lat = 48.0, lng = 11.0;
  // A degree of longitude shrinks with the cosine of the latitude: at 48 degrees it is about
  // 74,400 m, so 100 m is roughly 0.00134 degrees.
  const double metersPerDegree = 111195.0 * std::cos(lat * M_PI / 180);
  // Inserted farthest first, so plain insertion order would be the reverse of the expected one. p0
  // lies at 100 m and p59 at 6000 m.
  for (int i = 59; i >= 0; --i) place(mine, "p" + std::to_string(i), lat, lng + (i + 1) * 100 / metersPerDegree);
  // This place and the archived one lie on the centre itself; if either slipped through the
  // filters it would head the list at distance 0.
  place(theirs, "other group", lat, lng);
  place(mine, "archived", lat, lng, "archived");
  // A radius of 50 km covers all 60 places, so it is the result cap that cuts the list here, not
  // the distance.
  auto hits = places::nearbyPlaces(db(), ann, {.lat = lat, .lng = lng, .radiusKm = 50});
  ASSERT_TRUE(hits.ok()) << hits.error().cause;
  ASSERT_EQ(hits->size(), places::kNearbyMax);
  for (std::size_t i = 0; i < hits->size(); ++i) {
    EXPECT_EQ((*hits)[i].place.name, "p" + std::to_string(i));
    EXPECT_NEAR((*hits)[i].distance_meters, (i + 1) * 100.0, 1.0);
  }
  auto small = places::nearbyPlaces(db(), ann, {.lat = lat, .lng = lng, .radiusKm = 0.25});
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->size(), 2u);  // 100 m and 200 m
  // A latitude of 0 counts as not given, even though the longitude is set.
  auto none = places::nearbyPlaces(db(), ann, {.lat = 0, .lng = lng});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, ErrorKind::invalid);
  EXPECT_EQ(none.error().message, "lng and lat are required");
}

TEST_P(PlacesTest, InBoundsKeepsTheBoxAndTheCallersScope) {
  place(mine, "inside", 10, 20);
  place(mine, "outside", 30, 20);
  place(theirs, "theirs inside", 10, 20);
  // The box spans latitudes 5 to 15 and longitudes 15 to 25. "outside" shares the right longitude
  // and misses by latitude alone, and bob's place has the same position as the one that is found.
  auto found = places::placesInBounds(db(), ann, {.swLat = 5, .swLng = 15, .neLat = 15, .neLng = 25});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(namesOf(*found), std::vector<std::string>{"inside"});
  EXPECT_TRUE(places::placesInBounds(db(), ann, {.swLat = 5, .swLng = 15, .neLat = 15, .neLng = 25,
                                                 .groupId = "junk"})->empty());
}

TEST_P(PlacesTest, AddPlaceRefusesBrokenInputWithTheApisMessages) {
  auto fields = [](std::optional<std::string> name) {
    places::PlaceFields f;
    f.name = std::move(name);
    return f;
  };
  places::PlaceFields farNorth = fields("x");
  farNorth.lat = 91;
  places::PlaceFields longNotes = fields("x");
  // One byte over 64 KiB, the smallest length that must be refused; the Google id below is built
  // the same way.
  longNotes.notes = std::string(64 * 1024 + 1, 'n');
  struct Case {
    places::NewPlace input;
    ErrorKind kind;
    std::string message;
  };
  // Each row breaks one rule, so its message shows which check fired. A group the caller is not in
  // is reported as not found, with a different error kind from the malformed inputs.
  const std::vector<Case> cases = {
      {{mine, "", farNorth}, ErrorKind::invalid, "invalid latitude"},
      {{mine, "", fields("")}, ErrorKind::invalid, "name is required"},
      {{"", "", fields("x")}, ErrorKind::invalid, "group_id is required"},
      {{mine, "", longNotes}, ErrorKind::invalid, "notes is too long"},
      {{mine, std::string(64 * 1024 + 1, 'g'), fields("x")}, ErrorKind::invalid, "google_place_id is too long"},
      {{theirs, "", fields("x")}, ErrorKind::not_found, "group not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = places::addPlace(db(), ann, c.input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // No refused call may leave a row behind in the caller's library.
  EXPECT_EQ(places::searchLibrary(db(), ann, {})->total, 0);
}

TEST_P(PlacesTest, AddPlaceKeepsOneRowPerGooglePlaceAndReactivatesIt) {
  // The spaces around the Google id are trimmed before it is stored, and a place that has such an
  // id gets the source "google".
  places::NewPlace in{mine, " g-1 ", {}};
  in.fields.name = "Tower";
  // An unknown category does not refuse the place; it is stored as an empty one.
  in.fields.category = "not a category";
  auto first = places::addPlace(db(), ann, in);
  ASSERT_TRUE(first.ok()) << first.error().cause;
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->place.google_place_id, "g-1");
  EXPECT_EQ(first->place.source, "google");
  EXPECT_EQ(first->place.category, "");
  // Archived here so that the second add has something to reactivate.
  ASSERT_TRUE(places::setPlaceStatus(db(), ann, first->place.id, "archived").ok());

  in.fields.name = "Renamed";
  auto again = places::addPlace(db(), ann, in);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->place.id, first->place.id);
  // Adding the same Google place again returns the existing row with its old name; the new fields
  // are not written over it.
  EXPECT_EQ(again->place.name, "Tower");
  EXPECT_EQ(again->place.status, "active");
}

TEST_P(PlacesTest, AnotherGroupsPlaceIsNotFoundForEveryOperation) {
  const model::Place p = place(theirs, "hidden");
  auto expectNotFound = [](const Error& e) {
    EXPECT_EQ(e.kind, ErrorKind::not_found);
    EXPECT_EQ(e.message, "place not found");
  };
  expectNotFound(places::getPlace(db(), ann, p.id).error());
  expectNotFound(places::updatePlace(db(), ann, p.id, {}).error());
  expectNotFound(places::setPlaceStatus(db(), ann, p.id, "archived").error());
  expectNotFound(places::deletePlace(db(), ann, p.id).error());
  // A malformed id gets the same answer as a place in another group.
  expectNotFound(places::getPlace(db(), ann, "not-a-uuid").error());
  // Bob still finds the place under its name, so none of the refused calls deleted or renamed it.
  EXPECT_EQ(places::getPlace(db(), bob, p.id)->name, "hidden");
}

TEST_P(PlacesTest, DeleteIsRefusedWhileALiveTripUsesThePlace) {
  const model::Place p = place(mine, "stop");
  model::Trip trip;
  trip.user_id = ann.userId;
  trip.title = "t";
  trip.group_id = mine;
  const model::Place other = place(mine, "other");
  model::Photo photo;
  {
    db::Session s(db());
    // insert fills in the id, which the day and the stops below refer to, so the trip is written
    // first.
    model::insert(s, trip);
    model::TripContainer day;
    day.trip_id = trip.id;
    day.kind = "day";
    day.day_number = 1;
    model::insert(s, day);
    for (int i = 0; i < 2; ++i) {
      model::TripStop stop;
      stop.trip_id = trip.id;
      stop.container_id = day.id;
      // The first stop uses p as its place. The second stands at `other` and only arrives through
      // p, so both kinds of reference are covered.
      stop.place_id = i == 0 ? p.id : other.id;
      if (i == 1) stop.arrival_place_id = p.id;
      model::insert(s, stop);
    }
    photo.place_id = p.id;
    model::insert(s, photo);
  }
  auto refused = places::deletePlace(db(), ann, p.id);
  // A refusal is a successful result with blockedBy set, not an error; callers have to look at
  // both.
  ASSERT_TRUE(refused.ok()) << refused.error().cause;
  ASSERT_TRUE(refused->blockedBy);
  // There is only one trip: this figure adds up its references to the place, one stop and one
  // access point.
  EXPECT_EQ(refused->blockedBy->trips, 2);
  EXPECT_EQ(refused->blockedBy->stops, 1);
  EXPECT_EQ(refused->blockedBy->accessPoints, 1);
  EXPECT_EQ(refused->blockedBy->photos, 1);
  EXPECT_STREQ(places::referencesMessage(*refused->blockedBy),
               "place is used as a trip stop and as an arrival or departure point");
  EXPECT_TRUE(places::getPlace(db(), ann, p.id).ok());

  {
    db::Session s(db());
    // Only deleted_at is set and the stop rows stay, so the deletion below shows that references
    // from a deleted trip no longer block.
    model::exec(s, "UPDATE trips SET deleted_at = ? WHERE id = ?", {db().clock().now(), trip.id});
  }
  auto deleted = places::deletePlace(db(), ann, p.id);
  ASSERT_TRUE(deleted.ok()) << deleted.error().cause;
  EXPECT_FALSE(deleted->blockedBy);
  EXPECT_EQ(places::getPlace(db(), ann, p.id).error().kind, ErrorKind::not_found);
  db::Session s(db());
  // The photo alone does not stop the deletion; its row survives with the place reference cleared.
  EXPECT_FALSE(model::findByID<model::Photo>(s, photo.id)->place_id);
}

TEST(PlaceReferences, MessageNamesWhatUsesThePlace) {
  // The second number stands for stops and the third for access points; with one of them zero, the
  // message names only the other.
  EXPECT_STREQ(places::referencesMessage({1, 1, 0, 0}), "place is used as a trip stop");
  EXPECT_STREQ(places::referencesMessage({1, 0, 1, 0}), "place is used as an arrival or departure point");
}

// TEST_P bodies run only through an instantiation; this one runs each of them once for every
// dialect that backends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, PlacesTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::test
