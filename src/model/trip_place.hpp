#pragma once
// TripPlace (`trip_places`): the earlier layout of a planned place on a trip day; day_number 0
// is the shortlist. `slot`, when loaded, is serialised under "slot" after the columns.
#include <optional>
#include <string>

#include "model/record.hpp"
#include "model/trip_slot.hpp"

namespace wl::model {

struct TripPlace {
  static constexpr const char* kTable = "trip_places";
  std::string id;
  std::string trip_id;
  std::string place_id;
  std::optional<std::string> slot_id;
  long long day_number = 0;
  long long order = 0;
  bool is_backup = false;
  std::string personal_notes;
  JSON transit_from_prev;
  std::optional<std::string> transit_mode_override;
  std::optional<std::string> arrival_place_id;
  std::optional<std::string> departure_place_id;
  std::optional<Time> visited_at;
  Time created_at{};
  std::optional<TripSlot> slot;  // not a column
};
FieldList bindFields(TripPlace& p);
boost::json::object toJson(const TripPlace& p);  // columns, then "slot" if loaded

}  // namespace wl::model
