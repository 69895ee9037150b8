// Seeds a data directory (or the database DATABASE_URL names) with a large, deterministic
// workspace through the server's own data layer, for the API benchmark. Prints shell
// assignments (TOKEN, SMALL_TRIP, BIG_TRIP, TRIP_28, TRIP_2800, PLACES, LAT, LNG, QUERY,
// RARE_QUERY) on stdout; device tokens of all users go to <data>/bench-tokens.txt.
// Places come ~833 to a city: a larger library covers more cities, not denser ones, so a
// nearby or rare-word search answers the same rows whatever the library's size.
// Usage: wl_seed <data-dir> [places, default 5000]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "auth/tokens.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/open.hpp"
#include "model/event.hpp"
#include "model/group.hpp"
#include "model/device_token.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"
#include "model/trip.hpp"
#include "model/trip_container.hpp"
#include "model/user.hpp"

using namespace wl;

namespace {

struct City {
  const char* name;
  const char* country;
  double lat, lng;
};
const City kCities[] = {{"Kyoto", "Japan", 35.0116, 135.7681},   {"Tokyo", "Japan", 35.6762, 139.6503},
                        {"Taipei", "Taiwan", 25.0330, 121.5654}, {"Lisbon", "Portugal", 38.7223, -9.1393},
                        {"Paris", "France", 48.8566, 2.3522},    {"Rome", "Italy", 41.9028, 12.4964}};
const char* kCategories[] = {"restaurant", "cafe", "attraction", "museum", "shopping", "hotel",
                             "park", "bar", "temple", "viewpoint"};
const char* kFirst[] = {"Golden", "Old", "Little", "Blue", "Hidden", "Grand", "Quiet", "Red",
                        "Morning", "River", "Hill", "Garden"};
const char* kSecond[] = {"Lantern", "Market", "Bridge", "House", "Corner", "Tower", "Garden",
                         "Shrine", "Bakery", "Gallery", "Terrace", "Harbour"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: wl_seed <data-dir> [places]\n");
    return 2;
  }
  const std::string dataDir = argv[1];
  const int placeCount = argc == 3 ? std::atoi(argv[2]) : 5000;
  if (placeCount < 100) {
    std::fprintf(stderr, "wl_seed: at least 100 places\n");
    return 2;
  }
  const char* url = std::getenv("DATABASE_URL");
  wl::log::setSink([](std::string_view) {});
  auto db = db::Open(url ? url : "", dataDir);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);

  db::Tx tx(*db);
  std::vector<std::string> tokens;
  std::vector<model::User> users;
  for (int i = 0; i < 10; ++i) {
    model::User u;
    u.name = "Traveller " + std::to_string(i + 1);
    u.email = "traveller" + std::to_string(i + 1) + "@example.com";
    u.role = i == 0 ? "admin" : "member";
    model::insert(tx, u);
    auto minted = auth::mintDeviceToken();
    model::DeviceToken d;
    d.user_id = u.id;
    d.name = "Phone";
    d.token_hash = minted.hash;
    model::insert(tx, d);
    tokens.push_back(minted.token);
    users.push_back(u);
  }
  model::Group g;
  g.name = "Friends abroad";
  g.created_by = users[0].id;
  model::insert(tx, g);
  for (const auto& u : users) {
    model::GroupMember m;
    m.group_id = g.id;
    m.user_id = u.id;
    m.role = u.id == users[0].id ? "owner" : "member";
    model::insert(tx, m);
  }

  // Cities past the six named ones lie on a grid two degrees apart.
  const int cityCount = std::max(1, static_cast<int>(std::lround(placeCount / 833.34)));
  auto cityOf = [&](int k) {
    if (k < 6) return kCities[k];
    return City{"Elsewhere", "Nowhere", -60.0 + 2.0 * ((k - 6) / 60), -120.0 + 2.0 * ((k - 6) % 60)};
  };
  std::vector<model::Place> places;
  places.reserve(placeCount);
  for (int i = 0; i < placeCount; ++i) {
    const City c = cityOf(i % cityCount);
    model::Place p;
    p.group_id = g.id;
    p.name = std::string(kFirst[(i / 6) % 12]) + " " + kSecond[(i / 72) % 12] + " " + std::to_string(i);
    p.lat = c.lat + jitter(rng);
    p.lng = c.lng + jitter(rng);
    p.category = kCategories[i % 10];
    p.country = c.country;
    p.city = c.name;
    p.address = std::to_string(1 + i % 200) + " Main Street, " + c.name;
    // 60 rooftops in every library, for a search whose answer does not grow with it.
    p.notes = i < 60 * cityCount && i % cityCount == 0 ? "Rooftop terrace; go at sunset."
              : i % 3 == 0                             ? "Recommended by a friend; go early to avoid the queue."
                                                       : "";
    model::insert(tx, p);
    places.push_back(std::move(p));
  }

  const Time start = *parseDate("2027-04-01");
  std::vector<model::Trip> trips;
  for (int i = 0; i < 50; ++i) {
    model::Trip t;
    t.user_id = users[i % 10].id;
    t.group_id = g.id;
    t.title = std::string("Spring in ") + kCities[i % 6].name + " #" + std::to_string(i + 1);
    t.destination = kCities[i % 6].name;
    t.start_date = start + std::chrono::hours(24 * 20 * i);
    t.end_date = *t.start_date + std::chrono::hours(24 * 13);
    model::insert(tx, t);  // makes the shortlist and 14 day containers
    trips.push_back(std::move(t));
  }

  // Places of the first city (Kyoto), where every stop of the big trips lies.
  std::vector<const model::Place*> kyoto;
  for (int i = 0; i < placeCount; i += cityCount) kyoto.push_back(&places[i]);
  std::size_t placeIdx = 0;
  // 14 × perDay + 14 stops: perDay a day (up to 5 in a morning block, every seventh an
  // alternative) and 14 on the shortlist.
  auto addStops = [&](const model::Trip& trip, int perDay) {
    auto containers = model::select<model::TripContainer>(tx, {"trip_id = ?", {trip.id}});
    for (auto& day : containers) {
      if (day.kind != "unscheduled" || !day.day_number) continue;
      model::TripContainer block;
      block.trip_id = trip.id;
      block.kind = "block";
      block.day_number = day.day_number;
      block.slot_type = "morning";
      block.start_time = "09:00";
      block.end_time = "12:00";
      block.order = 0;
      model::insert(tx, block);
      for (int k = 0; k < perDay; ++k) {
        model::TripStop s;
        s.trip_id = trip.id;
        s.place_id = kyoto[placeIdx++ % kyoto.size()]->id;
        s.container_id = k < 5 ? block.id : day.id;
        s.order = k;
        s.is_alternative = k % 7 == 6;
        s.personal_notes = k % 4 == 0 ? "Book ahead" : "";
        model::insert(tx, s);
      }
    }
    for (auto& c : containers) {
      if (c.kind != "shortlist") continue;
      for (int k = 0; k < 14; ++k) {
        model::TripStop s;
        s.trip_id = trip.id;
        s.place_id = kyoto[placeIdx++ % kyoto.size()]->id;
        s.container_id = c.id;
        s.order = k;
        model::insert(tx, s);
      }
    }
  };
  const auto& big = trips[0];
  addStops(big, 19);         // 280
  addStops(trips[6], 1);     // 28
  addStops(trips[12], 199);  // 2,800

  for (int i = 0; i < 200; ++i) {
    model::Photo ph;
    ph.trip_id = i < 100 ? big.id : trips[1 + i % 49].id;
    ph.user_id = users[i % 10].id;
    ph.r2_key = "photos/" + std::to_string(i) + ".jpg";
    ph.thumbnail_key = "photos/" + std::to_string(i) + "_thumb.jpg";
    ph.preview_key = "photos/" + std::to_string(i) + "_preview.jpg";
    ph.media_type = "image";
    ph.lat = kCities[0].lat + jitter(rng);
    ph.lng = kCities[0].lng + jitter(rng);
    ph.taken_at = start + std::chrono::minutes(97 * i);
    model::insert(tx, ph);
  }
  for (int i = 0; i < 2000; ++i) {
    const City& c = kCities[i % 6];
    model::Event e;
    e.name = std::string(kFirst[i % 12]) + " Festival " + std::to_string(i);
    e.description = "Music, food stalls and lanterns along the river.";
    e.venue = std::string(kSecond[i % 12]) + " Hall";
    e.lat = c.lat + jitter(rng);
    e.lng = c.lng + jitter(rng);
    e.start_time = start + std::chrono::hours(7 * i);
    e.end_time = *e.start_time + std::chrono::hours(3);
    e.category = "festival";
    e.source_id = "bench-" + std::to_string(i);
    model::insert(tx, e);
  }
  tx.commit();

  std::ofstream(dataDir + "/bench-tokens.txt") << [&] {
    std::string all;
    for (auto& t : tokens) all += t + "\n";
    return all;
  }();
  std::string ids;
  // Places of the first trip's city, for the write path.
  for (int i = 0; i < 64 * 4; ++i) ids += (i ? "," : "") + kyoto[(300 + i) % kyoto.size()]->id;
  std::printf(
      "TOKEN=%s\nSMALL_TRIP=%s\nBIG_TRIP=%s\nTRIP_28=%s\nTRIP_2800=%s\nPLACES=%s\nLAT=%.4f\n"
      "LNG=%.4f\nQUERY=Garden\nRARE_QUERY=rooftop\n",
      tokens[0].c_str(), trips[1].id.c_str(), big.id.c_str(), trips[6].id.c_str(),
      trips[12].id.c_str(), ids.c_str(), kCities[0].lat, kCities[0].lng);
  return 0;
}
