/*
 * Checks that a trip's dates decide which containers it has: one shortlist, and one unscheduled
 * container for each day. DayCount is tested first on its own, since it turns the dates into a
 * number of days. The database tests then save trips through insert, save and update, or call
 * EnsureTripDays directly, and compare the containers found afterwards. Containers are added when
 * missing and are not removed when a trip gets shorter. The last test covers the uid and server id
 * that a trip receives on insert.
 */
#include <soci/soci.h>

#include <set>

#include "model/model.hpp"
#include "model_fixture.hpp"

namespace wl::model {
namespace {

using testing::ModelTest;

// A null pointer stands for a missing date, so the case tables can express an open start or end.
std::optional<Time> ts(const char* text) {
  if (!text) return std::nullopt;
  return parseTimestamp(text);
}

TEST(DayCount, CountsCalendarDates) {
  struct Case {
    const char* start;
    const char* end;
    long long want;
  };
  // Both ends count, so 1 to 3 May is 3 days and a single date is 1. Only calendar dates matter:
  // 23:59 to 00:01 spans two minutes but touches 2 dates. The leap year case counts 28 and 29
  // February and 1 March. A missing end or a reversed range gives 0, not a negative number.
  std::vector<Case> cases = {
      {"2025-05-01 00:00:00+00:00", "2025-05-03 00:00:00+00:00", 3},
      {"2025-05-01 00:00:00+00:00", "2025-05-01 00:00:00+00:00", 1},
      {"2025-05-01 23:59:00+00:00", "2025-05-02 00:01:00+00:00", 2},
      {"2025-05-03 00:00:00+00:00", "2025-05-01 00:00:00+00:00", 0},
      {"2025-05-01 00:00:00+00:00", nullptr, 0},
      {nullptr, "2025-05-01 00:00:00+00:00", 0},
      {"2024-02-28 12:00:00+00:00", "2024-03-01 01:00:00+00:00", 3},
      // More than 292 years apart: their distance in nanoseconds does not fit 64 bits.
      {"1679-06-01 00:00:00+00:00", "2027-06-07 00:00:00+00:00", 127111},
      {"1678-01-01 00:00:00+00:00", "2261-12-31 00:00:00+00:00", 213301},
      {"2261-12-31 00:00:00+00:00", "1678-01-01 00:00:00+00:00", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayCount(ts(c.start), ts(c.end)), c.want)
        << (c.start ? c.start : "null") << " .. " << (c.end ? c.end : "null");
  }
  EXPECT_EQ(formatRFC3339(midnightUTC(*ts("2025-05-01 23:59:59.5+00:00"))), "2025-05-01T00:00:00Z");
}

class TripDaysTest : public ModelTest {
 protected:
  // kind:day pairs of the trip's containers, e.g. "shortlist:0", "unscheduled:2".
  std::multiset<std::string> containers(const std::string& trip) {
    db::Session s(db());
    std::multiset<std::string> out;
    for (const auto& c : select<TripContainer>(s, {"trip_id = ?", {trip}})) {
      out.insert(c.kind + ":" + std::to_string(c.day_number.value_or(0)));
      if (c.kind == kKindUnscheduled) {
        EXPECT_EQ(c.order, -1);
      }
    }
    return out;
  }
  Trip create(const char* start, const char* end) {
    Trip t;
    t.title = "t";
    t.start_date = ts(start);
    t.end_date = ts(end);
    db::Tx tx(db());
    insert(tx, t);
    tx.commit();
    return t;
  }
};

TEST_P(TripDaysTest, TripSavesKeepDayContainersInStep) {
  Trip undated = create(nullptr, nullptr);
  EXPECT_EQ(containers(undated.id), (std::multiset<std::string>{"shortlist:0"}));
  // The uid is generated separately from the row's id. This database has no server identity yet,
  // so the origin stays empty and is left out of the JSON.
  EXPECT_NE(undated.uid, undated.id);
  EXPECT_EQ(undated.uid.size(), 36u);
  EXPECT_TRUE(undated.origin_server_id.empty());
  EXPECT_FALSE(toJson(undated).contains("origin_server_id"));

  Trip t = create("2025-05-01 00:00:00+00:00", "2025-05-03 00:00:00+00:00");
  EXPECT_EQ(containers(t.id),
            (std::multiset<std::string>{"shortlist:0", "unscheduled:1", "unscheduled:2", "unscheduled:3"}));
  {  // extend: only days 4 and 5 are new
    db::Tx tx(db());
    t.end_date = ts("2025-05-05 00:00:00+00:00");
    save(tx, t);
    tx.commit();
  }
  // The 4 containers from before plus days 4 and 5.
  EXPECT_EQ(containers(t.id).size(), 6u);
  {  // shorten through a column update: nothing removed
    db::Session s(db());
    update<Trip>(s, t.id, {{"end_date", *ts("2025-05-02 00:00:00+00:00")}});
  }
  EXPECT_EQ(containers(t.id).size(), 6u);

  Trip backwards = create("2025-05-03 00:00:00+00:00", "2025-05-01 00:00:00+00:00");
  EXPECT_EQ(containers(backwards.id), (std::multiset<std::string>{"shortlist:0"}));
}

TEST_P(TripDaysTest, EnsureTripDaysFillsOnlyTheGaps) {
  Trip t;
  t.id = newID();
  t.title = "t";
  {
    db::Session s(db());
    // A bare row: the hooks are bypassed so that the trip starts with no containers.
    exec(s, "INSERT INTO trips (id, title) VALUES (?, ?)", {t.id, t.title});
    // Order 5 marks this container as the one made by hand, since generated day containers get -1.
    // Finding it again below proves that it was kept and not replaced.
    TripContainer day2;
    day2.trip_id = t.id;
    day2.kind = kKindUnscheduled;
    day2.day_number = 2;
    day2.order = 5;
    insert(s, day2);
    EnsureTripDays(s, t.id, 3);
  }
  db::Session s(db());
  auto all = select<TripContainer>(s, {"trip_id = ?", {t.id}, "ORDER BY day_number"});
  // The shortlist and days 1 and 3 were added to the existing day 2.
  ASSERT_EQ(all.size(), 4u);
  long long n = count<TripContainer>(s, {"trip_id = ? AND kind = ? AND day_number = ?",
                                         {t.id, kKindUnscheduled, 2LL}});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(count<TripContainer>(s, {"trip_id = ? AND \"order\" = ?", {t.id, 5}}), 1);
  // Twice in a row: nothing new.
  EnsureTripDays(s, t.id, 3);
  EXPECT_EQ(count<TripContainer>(s, {"trip_id = ?", {t.id}}), 4);
}

TEST_P(TripDaysTest, TripKeepsGivenUidAndTakesTheServerId) {
  db::Tx tx(db());
  ServerIdentity si;
  si.public_key = "pub";
  si.secret_key = "sec";
  // The identity goes in before the trip, in the same transaction, because the trip's insert reads
  // the server id from it.
  insert(tx, si);
  EXPECT_EQ(si.server_id.size(), 36u);
  Trip t;
  t.title = "imported";
  t.uid = "5a0c7c0e-2b8f-4a51-9f0e-2d7b61b1c001";
  insert(tx, t);
  tx.commit();
  EXPECT_EQ(t.uid, "5a0c7c0e-2b8f-4a51-9f0e-2d7b61b1c001");
  EXPECT_EQ(t.origin_server_id, si.server_id);
  // This lookup goes through the database and not through the transaction, so it comes after the
  // commit.
  EXPECT_EQ(LocalServerID(db()), si.server_id);
}

INSTANTIATE_TEST_SUITE_P(Backends, TripDaysTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::model
