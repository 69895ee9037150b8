// The event operations, called directly as any entry point calls them.
#include <gtest/gtest.h>

#include "events/events.hpp"
#include "model/trip.hpp"
#include "model/trip_member.hpp"
#include "places/library_fixture.hpp"

namespace wl::test {
namespace {

using events::EventInput;

// Empty on purpose: it gives the suite its own name, so the instantiation at the end can run these
// tests once per database backend.
class EventsTest : public LibraryTest {};

// Sets only the name and source and leaves the other fields at their defaults. The rewrite test
// relies on that, since those untouched fields are what must clear the stored ones.
EventInput named(std::string name, std::optional<std::string> source = std::nullopt) {
  EventInput in;
  in.name = std::move(name);
  in.source_url = std::move(source);
  return in;
}

TEST_P(EventsTest, CreateRewritesTheEventOfAKnownSource) {
  auto missing = events::createEvent(db(), named(""));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "name is required");

  // Venue and coordinates get non-default values here so that the second call, which omits them,
  // can be seen to reset them.
  EventInput first = named("Fair", "https://x/e1");
  first.venue = "Hall";
  first.lat = 1;
  first.lng = 2;
  auto made = events::createEvent(db(), first);
  ASSERT_TRUE(made.ok()) << made.error().cause;
  EXPECT_TRUE(made->created);

  auto again = events::createEvent(db(), named("Fair 2", "https://x/e1"));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->event.id, made->event.id);
  EXPECT_EQ(again->event.name, "Fair 2");
  EXPECT_EQ(again->event.venue, "");  // absent fields are cleared
  EXPECT_EQ(again->event.lat, 0);
  // One row in total: the nameless event was refused before it was stored, and the second call
  // reused the first one's row.
  EXPECT_EQ(events::listEvents(db(), {})->total, 1);
}

TEST_P(EventsTest, ListPutsUndatedEventsLastAndPages) {
  // A fixed day, 20000 days after the clock's epoch, keeps the test independent of the current
  // time. The events are created as later, undated, sooner, so insertion order cannot pass for the
  // expected order.
  const Time day = Time{} + std::chrono::hours(24 * 20000);
  for (auto [name, start] : {std::pair{"later", std::optional<Time>(day + std::chrono::hours(1))},
                             {"undated", std::nullopt},
                             {"sooner", std::optional<Time>(day)}}) {
    EventInput in = named(name);
    in.start_time = start;
    in.category = name == std::string("later") ? "music" : "";
    ASSERT_TRUE(events::createEvent(db(), in).ok());
  }
  auto names = [&](const events::EventQuery& q) {
    std::vector<std::string> out;
    auto listed = events::listEvents(db(), q);  // kept: the loop reads into it
    for (const auto& e : listed->events) out.push_back(e.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({}), (V{"sooner", "later", "undated"}));
  // Pages count from 1: with three events and a limit of 2, page 2 skips sooner and later and
  // holds only the undated one.
  EXPECT_EQ(names({.page = 2, .limit = 2}), (V{"undated"}));
  EXPECT_EQ(names({.limit = -1}), (V{"sooner", "later", "undated"}));
  EXPECT_EQ(names({.category = "music"}), (V{"later"}));
  // The bound is exclusive. The sooner event starts exactly at day and is left out, and so is the
  // undated one, which has no start to compare.
  EXPECT_EQ(names({.startsAfter = day}), (V{"later"}));
}

TEST_P(EventsTest, TripOperationsAnswerByTheCallersRoleOnTheTrip) {
  const Caller owner = user("o@x"), viewer = user("v@x"), stranger = user("s@x");
  model::Trip trip;
  trip.user_id = owner.userId;
  trip.title = "t";
  // The viewer is not in this group, so the trip_members row inserted below is what lets them see
  // the trip.
  trip.group_id = group({owner});
  {
    db::Session s(db());
    model::insert(s, trip);
    model::TripMember tm;
    tm.trip_id = trip.id;
    tm.user_id = viewer.userId;
    tm.role = "viewer";
    model::insert(s, tm);
  }
  auto event = events::createEvent(db(), named("Fair"));
  ASSERT_TRUE(event.ok());
  struct Case {
    const char* name;
    Error got;
    ErrorKind kind;
    const char* message;
  };
  // The calls run in order while this table is built, and the loop only compares the errors they
  // left. The missing event case passes the trip's own id as the event id: it is well formed but
  // belongs to no event. The last case fails because the trip has no dates from which to derive a
  // day.
  const Case cases[] = {
      {"stranger reads matches", events::tripMatches(db(), stranger, trip.id, 0).error(), ErrorKind::not_found,
       "trip not found"},
      {"viewer adds", events::addToTrip(db(), viewer, event->event.id, trip.id, 1).error(), ErrorKind::forbidden,
       "viewers cannot edit this trip"},
      {"missing event", events::addToTrip(db(), owner, trip.id, trip.id, 1).error(), ErrorKind::not_found,
       "event not found"},
      {"undated trip needs a day", events::addToTrip(db(), owner, event->event.id, trip.id, std::nullopt).error(),
       ErrorKind::invalid, "day_number is required when the event's start date falls outside the trip's dates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.kind, c.kind);
    EXPECT_EQ(c.got.message, c.message);
  }
  auto matches = events::tripMatches(db(), viewer, trip.id, -5);
  ASSERT_TRUE(matches.ok()) << matches.error().cause;
  EXPECT_TRUE(matches->empty());  // an undated trip has none
}

INSTANTIATE_TEST_SUITE_P(Backends, EventsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::test
