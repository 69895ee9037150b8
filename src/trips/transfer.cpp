#include "trips/transfer.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "core/json_text.hpp"
#include "model/id.hpp"
#include "model/record_text.hpp"
#include "trips/itinerary.hpp"
#include "trips/trips.hpp"
#include "model/trip_container.hpp"
#include "model/trip_days.hpp"

namespace wl::trips {

namespace json = boost::json;

namespace {

using Days = std::chrono::days;

json::value timeOrNull(const std::optional<Time>& t) {
  return t ? json::value(formatRFC3339(*t)) : json::value(nullptr);
}

json::object tripHeader(const model::Trip& trip) {
  json::object o;
  o["title"] = trip.title;
  o["destination"] = trip.destination;
  o["start_date"] = timeOrNull(trip.start_date);
  o["end_date"] = timeOrNull(trip.end_date);
  o["status"] = trip.status;
  if (!trip.uid.empty()) o["uid"] = trip.uid;
  if (!trip.origin_server_id.empty()) o["origin_server_id"] = trip.origin_server_id;
  return o;
}

// The places with these ids that are not deleted, in the order of `ids`.
std::vector<model::Place> placesByID(model::Conn c, const std::vector<std::string>& ids) {
  constexpr std::size_t kBatch = 500;
  std::unordered_map<std::string, model::Place> found;
  for (std::size_t from = 0; from < ids.size(); from += kBatch) {
    std::vector<std::string> batch(ids.begin() + from,
                                   ids.begin() + std::min(ids.size(), from + kBatch));
    model::Params params;
    const std::string in = model::inList(batch, params);
    for (auto& p : model::select<model::Place>(c, {.where = "id IN (" + in + ")", .params = params})) {
      found.emplace(p.id, std::move(p));
    }
  }
  std::vector<model::Place> out;
  for (const auto& id : ids) {
    if (auto it = found.find(id); it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

long long largestDay(const ImportDocument& doc) {
  long long d = 0;
  for (const auto& s : doc.slots) d = std::max(d, s.day_number);
  for (const auto& p : doc.tripPlaces) d = std::max(d, p.day_number);
  return d;
}

// The group's live places by what an import matches a place on: the same Google place id,
// else the same name and position. Read once, and told of every place the import adds, so
// that each match is a hash lookup, not a scan of the group.
class ReusablePlaces {
 public:
  ReusablePlaces(model::Conn c, const std::string& groupId) {
    model::queryRows(c,
                     "SELECT id, name, lat, lng, google_place_id FROM places "
                     "WHERE group_id = ? AND deleted_at IS NULL",
                     {groupId}, [&](const soci::row& r) {
                       add(model::getText(r, 0), model::getText(r, 1), model::getReal(r, 2),
                           model::getReal(r, 3), model::getOptText(r, 4));
                     });
  }

  // The id of the place to reuse for `p`; nullptr when there is none.
  const std::string* find(const model::Place& p) const {
    if (p.google_place_id && !p.google_place_id->empty()) {
      if (auto it = byGoogle_.find(*p.google_place_id); it != byGoogle_.end()) return &it->second;
    }
    const auto key = position(p.name, p.lat, p.lng);
    if (!key) return nullptr;
    auto it = byPosition_.find(*key);
    return it == byPosition_.end() ? nullptr : &it->second;
  }

  // A live place of the group; the first of equal ones stays the one found.
  void add(const std::string& id, const std::string& name, double lat, double lng,
           const std::optional<std::string>& googlePlaceId) {
    if (googlePlaceId && !googlePlaceId->empty()) byGoogle_.emplace(*googlePlaceId, id);
    if (auto key = position(name, lat, lng)) byPosition_.emplace(std::move(*key), id);
  }

 private:
  // Name and coordinates as one key, equal exactly when SQL's `=` holds for all three: the
  // same bytes, and the same numbers (-0 is 0; NaN equals nothing, so it has no key).
  static std::optional<std::string> position(const std::string& name, double lat, double lng) {
    if (std::isnan(lat) || std::isnan(lng)) return std::nullopt;
    std::string key = name;
    for (double d : {lat, lng}) {
      if (d == 0) d = 0;  // -0.0
      char bytes[sizeof d];
      std::memcpy(bytes, &d, sizeof d);
      key.append(bytes, sizeof d);
    }
    return key;
  }

  std::unordered_map<std::string, std::string> byGoogle_;
  std::unordered_map<std::string, std::string> byPosition_;
};

std::optional<std::string> remembered(const std::unordered_map<std::string, std::string>& ids,
                                      const std::optional<std::string>& old) {
  if (!old) return std::nullopt;
  auto it = ids.find(*old);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace

namespace {

// What the export document lists: the itinerary, and the places its stops and their access
// points name (nullopt when the trip has no stops).
struct ExportRows {
  LegacyItinerary itinerary;
  std::optional<std::vector<model::Place>> places;
};

ExportRows exportRows(model::Conn c, const model::Trip& trip) {
  ExportRows rows{legacyItinerary(c, trip.id), std::nullopt};
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& tp : rows.itinerary.places) {
    for (const auto* id : {&tp.place_id, tp.arrival_place_id ? &*tp.arrival_place_id : nullptr,
                           tp.departure_place_id ? &*tp.departure_place_id : nullptr}) {
      if (id && !id->empty() && seen.insert(*id).second) ids.push_back(*id);
    }
  }
  if (!ids.empty()) rows.places = placesByID(c, ids);
  return rows;
}

}  // namespace

json::object exportTrip(model::Conn c, const model::Trip& trip) {
  const ExportRows rows = exportRows(c, trip);
  json::object doc;
  doc["version"] = kTransferVersion;
  doc["trip"] = tripHeader(trip);
  doc["slots"] = model::toJson(rows.itinerary.slots);
  doc["places"] = rows.places ? json::value(model::toJson(*rows.places)) : json::value(nullptr);
  doc["trip_places"] = model::toJson(rows.itinerary.places);
  return doc;
}

std::string exportTripText(model::Conn c, const model::Trip& trip) {
  const ExportRows rows = exportRows(c, trip);
  std::string out;
  out.reserve(512 + (rows.itinerary.slots.size() + rows.itinerary.places.size() +
                     (rows.places ? rows.places->size() : 0)) * 512);
  out += "{\"version\":";
  appendJsonNumber(out, kTransferVersion);
  out += ",\"trip\":";
  appendJson(out, tripHeader(trip));
  out += ",\"slots\":";
  model::appendJson(out, rows.itinerary.slots);
  out += ",\"places\":";
  if (rows.places) model::appendJson(out, *rows.places);
  else out += "null";
  out += ",\"trip_places\":";
  model::appendJson(out, rows.itinerary.places);
  out += '}';
  return out;
}

bool assignDatesIfUndated(ImportDocument& doc, Time now) {
  if (model::DayCount(doc.trip) != 0) return false;
  // A run past the longest trip stays just past it: the caller's length check refuses it, and
  // the end date cannot overflow the clock's range.
  const long long d = std::min(largestDay(doc), kMaxTripDays + 1);
  if (d <= 0) return false;
  const Time start = model::midnightUTC(doc.trip.start_date.value_or(now));
  doc.trip.start_date = start;
  doc.trip.end_date = start + Days(d - 1);
  return true;
}

ImportResult importTrip(model::Conn c, ImportDocument doc, const std::string& userId,
                        const std::string& groupId) {
  ImportResult result;
  model::Trip& trip = doc.trip;
  trip.id.clear();
  trip.user_id = userId;
  trip.group_id = groupId;
  if (trip.status.empty()) trip.status = "planning";
  model::insert(c, trip);
  result.id = trip.id;
  result.places_total = static_cast<long long>(doc.places.size());

  std::unordered_map<std::string, std::string> placeIds;
  std::vector<model::Place> newPlaces;
  {
    ReusablePlaces reusable(c, groupId);
    for (auto& p : doc.places) {
      const std::string* existing = reusable.find(p);
      const std::string newId = existing ? *existing : model::newID();
      if (!p.id.empty()) placeIds.emplace(p.id, newId);
      if (existing) {
        ++result.places_reused;
        continue;
      }
      reusable.add(newId, p.name, p.lat, p.lng, p.google_place_id);
      p.id = newId;
      p.group_id = groupId;
      newPlaces.push_back(std::move(p));
    }
  }
  model::insertAll(c, newPlaces);

  const long long count = model::DayCount(trip);
  std::unordered_map<std::string, std::string> blockIds;
  std::vector<model::TripContainer> blocks;
  for (const auto& s : doc.slots) {
    // A block lives on a day of the trip; any other slot is dropped like one beyond it.
    if (s.day_number < 1 || s.day_number > count) continue;
    model::TripContainer& block = blocks.emplace_back();
    block.id = model::newID();
    block.trip_id = trip.id;
    block.kind = model::kKindBlock;
    block.day_number = s.day_number;
    block.slot_type = s.slot_type;
    block.start_time = s.start_time;
    block.end_time = s.end_time;
    block.order = s.order;
    if (!s.id.empty()) blockIds.emplace(s.id, block.id);
  }
  model::insertAll(c, blocks);

  std::unordered_map<long long, std::string> dayContainers;
  std::vector<model::TripStop> stops;
  stops.reserve(doc.tripPlaces.size());
  for (auto& tp : doc.tripPlaces) {
    const auto placeId = remembered(placeIds, tp.place_id);
    if (!placeId) continue;
    std::string containerId;
    if (auto block = remembered(blockIds, tp.slot_id)) {
      containerId = *block;
    } else {
      const long long day = tp.day_number > count ? 0 : tp.day_number;
      auto it = dayContainers.find(day);
      if (it == dayContainers.end()) {
        auto id = containerForDay(c, trip.id, day);
        if (!id) throw std::runtime_error("day " + std::to_string(day) + " has no container");
        it = dayContainers.emplace(day, *id).first;
      }
      containerId = it->second;
    }
    model::TripStop& stop = stops.emplace_back();
    stop.trip_id = trip.id;
    stop.container_id = std::move(containerId);
    stop.place_id = *placeId;
    stop.order = tp.order;
    stop.is_alternative = tp.is_backup;
    stop.personal_notes = std::move(tp.personal_notes);
    stop.transit_from_prev = std::move(tp.transit_from_prev);
    stop.transit_mode_override = std::move(tp.transit_mode_override);
    stop.arrival_place_id = remembered(placeIds, tp.arrival_place_id);
    stop.departure_place_id = remembered(placeIds, tp.departure_place_id);
    stop.visited_at = tp.visited_at;
  }
  model::insertAll(c, stops);
  return result;
}

}  // namespace wl::trips
