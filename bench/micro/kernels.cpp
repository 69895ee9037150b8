// Micro-benchmarks of the kernels every request or list row goes through.
#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>

#include "auth/tokens.hpp"
#include "geo/geo.hpp"
#include "trips/itinerary.hpp"
#include "http/router.hpp"
#include "model/place.hpp"
#include "model/trip_container.hpp"

using namespace wl;

static void TokenHash(benchmark::State& state) {
  // Minted once outside the loop, so only the hashing is timed.
  auto minted = auth::mintDeviceToken();
  for (auto _ : state) benchmark::DoNotOptimize(auth::hashToken(minted.token));
}
BENCHMARK(TokenHash);

static void Haversine(benchmark::State& state) {
  double lat = 35.0116;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo::HaversineMeters(lat, 135.7681, 34.6937, 135.5023));
    // Changing the input each round keeps the call from being folded into a constant. The step is
    // tiny: a million rounds move the latitude by only 0.001 degrees.
    lat += 1e-9;
  }
}
BENCHMARK(Haversine);

static void StopResponseJson(benchmark::State& state) {
  model::TripStop stop;
  stop.id = "5b1f0c1e-7d1a-4c55-9a51-0b8f8f3c2d11";
  stop.trip_id = "0c7f9a9e-2c1d-4b9e-8b3a-6f1e2d3c4b5a";
  stop.container_id = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  stop.place_id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  stop.order = 3;
  stop.personal_notes = "Book ahead";
  stop.created_at = now();
  model::TripContainer day;
  // The container's ids are taken from the stop, so the pair is consistent, as a stop and its own
  // day would be.
  day.id = stop.container_id;
  day.trip_id = stop.trip_id;
  day.kind = "unscheduled";
  day.day_number = 2;
  for (auto _ : state) {
    // Both halves are timed: building the JSON object and serializing it to text. The stop and its
    // day are built once, before the loop.
    auto obj = trips::stopAsResponse(stop, &day);
    benchmark::DoNotOptimize(boost::json::serialize(obj));
  }
}
BENCHMARK(StopResponseJson);

static void RouterMatch(benchmark::State& state) {
  http::Router router;
  auto api = router.group("/api");
  auto ok = [](http::Request&) { return http::Response::noContent(); };
  for (const char* p : {"/users", "/users/:id", "/trips", "/trips/:id", "/trips/:id/timeline",
                        "/trips/:id/todos", "/trips/:tripId/slots/:slotId", "/places/filters",
                        "/places/nearby", "/places/:id", "/albums/:id/photos", "/groups/:id/messages"})
    api.get(p, ok);
  api.put("/trips/:id/places/reorder", ok);
  // The route the benchmark asks for is registered last, after thirteen others, several of which
  // share its /trips/:id prefix.
  api.get("/trips/:id/places", ok);
  for (auto _ : state) {
    // Each dispatch gets a fresh request, so the cost of constructing it and copying its strings
    // is part of the figure.
    http::Request req;
    req.method = "GET";
    req.path = "/api/trips/0c7f9a9e-2c1d-4b9e-8b3a-6f1e2d3c4b5a/places";
    req.target = req.path;
    benchmark::DoNotOptimize(router.dispatch(req));
  }
}
BENCHMARK(RouterMatch);
