#pragma once
// Event (`events`): a happening at a position and time. A non-empty source_url is unique
// (idx_events_source_url_unique); lat/lng are left out of the JSON when 0.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct Event {
  static constexpr const char* kTable = "events";
  std::string id;
  std::string name;
  std::string description;
  std::string venue;
  std::string image_url;
  double lat = 0;
  double lng = 0;
  std::optional<Time> start_time;
  std::optional<Time> end_time;
  std::string category;
  std::string source_id;
  std::string source_url;
  JSON raw_data;
  Time created_at{};
};
FieldList bindFields(Event& e);

}  // namespace wl::model
