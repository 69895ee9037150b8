#pragma once
// The SQL of the place library, one named statement or condition each: the live-place
// condition, the map box, the filter values, the references that keep a place from deletion,
// and the status switch. Operations (places.hpp) compose these; nothing else writes place SQL.
// Every function runs on the connection it is given (a session or a transaction) and lets
// database failures propagate as exceptions. Safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/place.hpp"
#include "model/record.hpp"

namespace wl::places::store {

// Not deleted and active (an unset status counts as active).
inline constexpr const char* kLiveActive = "deleted_at IS NULL AND (status = 'active' OR status IS NULL)";

// "lat BETWEEN ? AND ? AND lng BETWEEN ? AND ?" bound to the box, appended to `q.where`
// (with " AND " when it already holds a condition).
struct Box {
  double minLat, maxLat, minLng, maxLng;
};
void addBox(model::Query& q, const Box& box);

// Appends " AND <condition>" with its values to `q`.
void addCondition(model::Query& q, std::string_view condition, const model::Params& params);

// (id, lat, lng) of the places not deleted that match `q` (a condition without tail). The id
// is valid during the call only: most positions of a box are dropped, so none is copied.
struct Position {
  std::string_view id;
  double lat, lng;
};
void eachPosition(model::Conn c, const model::Query& q, const std::function<void(const Position&)>& each);

// The rows of `ids`, in their order; nullopt for one that is missing.
std::vector<std::optional<model::Place>> placesByIds(model::Conn c, const std::vector<std::string>& ids);

// (country, city, count) over the live active places matching `where`, countries with a
// value only, in country order, the busiest city first.
struct CountryCity {
  std::string country;
  std::string city;
  long long count = 0;
};
std::vector<CountryCity> countryCities(model::Conn c, const model::Query& where);

// The group's place of that Google place id (any status, not deleted).
std::optional<model::Place> findByGooglePlaceId(model::Conn c, std::string_view groupId,
                                                std::string_view googlePlaceId);

// What still points at a place: stops of live trips that visit it (`stops`) or arrive or
// depart there (`accessPoints`), both together (`trips`), and photos linked to it.
struct References {
  long long trips = 0;
  long long stops = 0;
  long long accessPoints = 0;
  long long photos = 0;
};
References references(model::Conn c, std::string_view placeId);

// Sets the status of a place not deleted; the number of rows changed.
long long setStatus(model::Conn c, std::string_view placeId, std::string_view status, Time now);

}  // namespace wl::places::store
