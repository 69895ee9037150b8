#pragma once
// The dated itinerary of a trip as calendar and map exports see it: the stops of each day in
// reading order and the day's blocks, the shortlist left out. Safe from any thread.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.hpp"

namespace wl::trips {

struct PlannedStop {
  std::string name;   // the place's name
  std::string notes;  // the stop's personal notes
  double lat = 0;
  double lng = 0;
  std::string container_id;
  bool hasPosition() const { return !(lat == 0 && lng == 0); }
};

struct PlannedBlock {
  std::string id;
  long long day = 0;
  std::string slot_type, start_time, end_time;
  std::vector<std::string> stopNames;  // in stop order
};

struct TripPlan {
  std::map<long long, std::vector<PlannedStop>> days;  // day 1.. → its stops, reading order
  std::vector<PlannedBlock> blocks;                    // by day, then order
};

// Reads the plan in two statements. Throws on a database failure.
TripPlan readTripPlan(model::Conn c, std::string_view tripId);

// A file name for an export of the trip titled `title`: ASCII letters, digits, '-', '_' and
// '.' kept, runs of anything else as one '-', at most 80 bytes, "trip" when nothing is left;
// then `extension` (".ics").
std::string exportFileName(std::string_view title, std::string_view extension);

}  // namespace wl::trips
