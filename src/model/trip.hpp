#pragma once
// Trip (`trips`): belongs to a group, soft-deleted, dates are whole days (only the calendar
// date counts). Hooks, run by insert/save/update here:
// - before the first insert: id and uid get fresh UUIDs when empty, origin_server_id gets
//   LocalServerID when empty;
// - after every insert, save, or update<Trip>: EnsureTripDays(id, DayCount) in the same
//   connection; its failure throws, and the caller's Tx undoes the row change too.
// Run these inside a db::Tx so that the trip and its day containers commit together.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct Trip {
  static constexpr const char* kTable = "trips";
  std::string id;
  std::string user_id;
  std::string title;
  std::string destination;
  std::optional<Time> start_date;
  std::optional<Time> end_date;
  std::string status;  // default "planning"
  std::string cover_photo_url;
  JSON ai_suggestions;
  std::optional<std::string> group_id;
  std::string uid;
  std::string origin_server_id;
  Time created_at{};
  Time updated_at{};
  std::optional<Time> deleted_at;
};
FieldList bindFields(Trip& t);

// The number of days: 0 for an undated trip or one that ends before it starts.
long long DayCount(const Trip& t);
long long DayCount(const std::optional<Time>& start, const std::optional<Time>& end);

// These overloads replace the generic ones for trips (they run the hooks above).
void insert(Conn c, Trip& t);
void save(Conn c, Trip& t);
template <>
long long update<Trip>(Conn c, std::string_view id, const Changes& changes);

}  // namespace wl::model
