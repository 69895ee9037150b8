#pragma once
// TripContainer (`trip_containers`) and TripStop (`trip_stops`): the itinerary. Container kinds
// "shortlist" (day_number null, one per trip), "unscheduled" (the day container, one per trip
// and day, order -1) and "block" (a timed block within a day). A stop places a place in a
// container at `order`. The partial unique indexes refuse a second shortlist / day container.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

inline constexpr const char* kKindShortlist = "shortlist";
inline constexpr const char* kKindUnscheduled = "unscheduled";
inline constexpr const char* kKindBlock = "block";

struct TripContainer {
  static constexpr const char* kTable = "trip_containers";
  std::string id;
  std::string trip_id;
  std::string kind;
  std::optional<long long> day_number;
  std::string slot_type;
  std::string start_time;
  std::string end_time;
  long long order = 0;
  Time created_at{};
};
FieldList bindFields(TripContainer& c);

struct TripStop {
  static constexpr const char* kTable = "trip_stops";
  std::string id;
  std::string trip_id;
  std::string container_id;
  std::string place_id;
  long long order = 0;
  bool is_alternative = false;
  std::string personal_notes;
  JSON transit_from_prev;  // the transit leg from the previous stop; JSON if set
  std::optional<std::string> transit_mode_override;
  std::optional<std::string> arrival_place_id;
  std::optional<std::string> departure_place_id;
  std::optional<Time> visited_at;
  Time created_at{};
};
FieldList bindFields(TripStop& s);

}  // namespace wl::model
