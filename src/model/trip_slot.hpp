#pragma once
// TripSlot (`trip_slots`): the earlier layout of a timed slot on a trip day.
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct TripSlot {
  static constexpr const char* kTable = "trip_slots";
  std::string id;
  std::string trip_id;
  long long day_number = 0;
  std::string slot_type;
  std::string start_time;
  std::string end_time;
  long long order = 0;
  Time created_at{};
};
FieldList bindFields(TripSlot& s);

}  // namespace wl::model
