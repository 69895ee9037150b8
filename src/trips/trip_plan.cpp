/*
 * Builds a trip's dated plan from its stored slots and stop rows, and derives export file names
 * from trip titles. Slots become blocks first, because each stop row then looks up its container
 * id among them to add its name to that block. The stop goes under its day whether or not a block
 * matched. File naming uses only its arguments.
 */
#include "trips/trip_plan.hpp"

#include <boost/json.hpp>
#include <unordered_map>

#include "trips/itinerary.hpp"
#include "model/trip_container.hpp"

namespace wl::trips {

TripPlan readTripPlan(model::Conn c, std::string_view tripId) {
  TripPlan plan;
  std::unordered_map<std::string, std::size_t> blockIndex;
  for (const auto& slot : legacyItinerary(c, tripId).slots) {
    if (slot.day_number < 1) continue;
    // The size before push_back is the index this block will get. An index stays valid when the
    // vector grows, where a pointer would not.
    blockIndex.emplace(slot.id, plan.blocks.size());
    plan.blocks.push_back({slot.id, slot.day_number, slot.slot_type, slot.start_time, slot.end_time, {}});
  }
  for (const auto& v : listStopRowsFromContainers(c, tripId)) {
    const auto& row = v.as_object();
    const long long day = row.at("day_number").to_number<long long>();
    if (row.at("container_kind").as_string() == model::kKindShortlist || day < 1) continue;
    PlannedStop stop;
    stop.name = row.at("place_name").as_string();
    stop.notes = row.at("personal_notes").as_string();
    stop.lat = row.at("lat").to_number<double>();
    stop.lng = row.at("lng").to_number<double>();
    stop.container_id = row.at("container_id").as_string();
    if (auto it = blockIndex.find(stop.container_id); it != blockIndex.end()) {
      plan.blocks[it->second].stopNames.push_back(stop.name);
    }
    // The move empties the stop, so it comes after the block has copied the name.
    plan.days[day].push_back(std::move(stop));
  }
  return plan;
}

std::string exportFileName(std::string_view title, std::string_view extension) {
  constexpr std::size_t kMaxStem = 80;
  std::string stem;
  // For example, "Rome & Pisa!" becomes "Rome-Pisa-" here, and the trimming below leaves
  // "Rome-Pisa". Each byte of a non-ASCII character counts as a separator.
  for (char ch : title) {
    const unsigned char u = static_cast<unsigned char>(ch);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '_' || u == '.';
    if (keep) {
      stem += ch;
    } else if (!stem.empty() && stem.back() != '-') {
      stem += '-';
    }
    // A pass adds at most one byte, so the stem stops at exactly 80; the extension comes on top.
    if (stem.size() >= kMaxStem) break;
  }
  // No leading dots (hidden files) and no dangling separators.
  while (!stem.empty() && (stem.front() == '.' || stem.front() == '-')) stem.erase(0, 1);
  while (!stem.empty() && (stem.back() == '.' || stem.back() == '-')) stem.pop_back();
  if (stem.empty()) stem = "trip";
  return stem + std::string(extension);
}

}  // namespace wl::trips
