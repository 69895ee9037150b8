#pragma once
// PlaceInteraction (`place_interactions`): a user's reaction to a place.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct PlaceInteraction {
  static constexpr const char* kTable = "place_interactions";
  std::string id;
  std::string user_id;
  std::string place_id;
  std::string type;
  std::optional<long long> rating;
  Time created_at{};
};
FieldList bindFields(PlaceInteraction& i);

}  // namespace wl::model
