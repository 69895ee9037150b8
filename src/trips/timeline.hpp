#pragma once
// The read-only, day-by-day view of a trip: its planned stops (alternatives left out) grouped by
// day, the trip's photos filed under their stop's place or else under the day they were taken,
// and the route through the stops. A plain value: rendering it is the caller's business.
// Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"

namespace wl::trips {

struct TimelinePhoto {
  std::string id;
  std::optional<Time> takenAt;
  bool hasThumbnail = false;  // a thumbnail was stored (its URL is the renderer's to sign)
};

struct TimelineStop {
  std::string placeId;
  std::string name;
  std::string category;
  double lng = 0;
  double lat = 0;
  long long day = 0;  // 0: the shortlist
  long long order = 0;
  std::string notes;
  std::optional<Time> visitedAt;
  std::vector<std::size_t> photos;  // indices into Timeline::photos: the photos of its place
};

struct TimelineDay {
  long long number = 0;
  std::optional<Time> date;         // midnight UTC of the day; none for an undated trip
  std::size_t firstStop = 0;        // the day's stops: Timeline::stops[firstStop, endStop)
  std::size_t endStop = 0;
  std::vector<std::size_t> photos;  // indices into Timeline::photos, by time taken
};

struct Timeline {
  model::Trip trip;
  std::vector<TimelinePhoto> photos;             // by time taken
  std::vector<TimelineStop> stops;               // by day, reading order within a day
  std::vector<TimelineDay> days;                 // days with a stop or a photo, ascending
  std::vector<std::pair<double, double>> route;  // (lng, lat) of the stops in reading order;
                                                 // empty unless there are two or more
};

// The timeline of a trip the caller can view. Errors: the access check's, not_found "trip not
// found", failure 500 "failed to load timeline" when its rows cannot be read.
Result<Timeline> readTimeline(db::Database& db, const Caller& caller, std::string_view tripId);

}  // namespace wl::trips
