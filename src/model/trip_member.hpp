#pragma once
// TripMember (`trip_members`): an explicit member of a trip, unique per trip and user; roles
// "editor" and "viewer" (default "viewer").
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct TripMember {
  static constexpr const char* kTable = "trip_members";
  std::string id;
  std::string trip_id;
  std::string user_id;
  std::string role;
  Time created_at{};
};
FieldList bindFields(TripMember& m);

}  // namespace wl::model
