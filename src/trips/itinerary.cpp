#include "trips/itinerary.hpp"

#include <map>

#include "core/crypto.hpp"
#include "core/time.hpp"

namespace wl::trips {

namespace json = boost::json;

std::optional<std::string> containerForDay(model::Conn c, std::string_view tripId,
                                           long long day) {
  std::optional<std::string> id;
  if (crypto::isUuid(tripId) && day >= 0) {
    const std::string sql =
        day == 0 ? "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = ? LIMIT 1"
                 : "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = ? AND "
                   "day_number = ? LIMIT 1";
    model::Params params{std::string(tripId),
                         day == 0 ? model::kKindShortlist : model::kKindUnscheduled};
    if (day != 0) params.emplace_back(day);
    model::queryRows(c, sql, params, [&](const soci::row& r) { id = model::getText(r, 0); });
  }
  return id;
}

std::optional<model::TripContainer> blockContainer(model::Conn c, std::string_view tripId,
                                                   std::string_view blockId) {
  if (!crypto::isUuid(tripId) || !crypto::isUuid(blockId)) return std::nullopt;
  return model::selectOne<model::TripContainer>(
      c, {.where = "id = ? AND trip_id = ? AND kind = ?",
          .params = {std::string(blockId), std::string(tripId), model::kKindBlock}});
}

std::optional<model::TripContainer> findContainer(model::Conn c, std::string_view containerId) {
  if (!crypto::isUuid(containerId)) return std::nullopt;
  return model::findByID<model::TripContainer>(c, containerId);
}

long long nextOrderIn(model::Conn c, std::string_view containerId) {
  if (!crypto::isUuid(containerId)) return 0;
  return model::count<model::TripStop>(
      c, {.where = "container_id = ?", .params = {std::string(containerId)}});
}

std::optional<model::TripStop> findStop(model::Conn c, std::string_view tripId,
                                        std::string_view ref) {
  if (!crypto::isUuid(tripId) || !crypto::isUuid(ref)) return std::nullopt;
  auto byId = model::selectOne<model::TripStop>(
      c, {.where = "trip_id = ? AND id = ?", .params = {std::string(tripId), std::string(ref)}});
  if (byId) return byId;
  return model::selectOne<model::TripStop>(
      c, {.where = "trip_id = ? AND place_id = ?",
          .params = {std::string(tripId), std::string(ref)},
          .tail = "ORDER BY \"order\""});
}

model::TripSlot slotFromBlock(const model::TripContainer& block) {
  model::TripSlot s;
  s.id = block.id;
  s.trip_id = block.trip_id;
  s.day_number = dayOf(block);
  s.slot_type = block.slot_type;
  s.start_time = block.start_time;
  s.end_time = block.end_time;
  s.order = block.order;
  s.created_at = block.created_at;
  return s;
}

model::TripPlace tripPlaceFromStop(const model::TripStop& stop,
                                   const model::TripContainer* container) {
  model::TripPlace p;
  p.id = stop.id;
  p.trip_id = stop.trip_id;
  p.place_id = stop.place_id;
  if (container && container->kind == model::kKindBlock) p.slot_id = container->id;
  p.day_number = container ? dayOf(*container) : 0;
  p.order = stop.order;
  p.is_backup = stop.is_alternative;
  p.personal_notes = stop.personal_notes;
  p.transit_from_prev = stop.transit_from_prev;
  p.transit_mode_override = stop.transit_mode_override;
  p.arrival_place_id = stop.arrival_place_id;
  p.departure_place_id = stop.departure_place_id;
  p.visited_at = stop.visited_at;
  p.created_at = stop.created_at;
  return p;
}

LegacyItinerary legacyItinerary(model::Conn c, std::string_view tripId) {
  LegacyItinerary out;
  if (!crypto::isUuid(tripId)) return out;
  std::map<std::string, model::TripContainer> containers;
  for (auto& k : model::select<model::TripContainer>(
           c, {.where = "trip_id = ?", .params = {std::string(tripId)},
               .tail = "ORDER BY day_number, \"order\""})) {
    if (k.kind == model::kKindBlock) out.slots.push_back(slotFromBlock(k));
    containers.emplace(k.id, std::move(k));
  }
  for (const auto& s : model::select<model::TripStop>(
           c, {.where = "trip_id = ?", .params = {std::string(tripId)},
               .tail = "ORDER BY \"order\""})) {
    auto it = containers.find(s.container_id);
    out.places.push_back(tripPlaceFromStop(s, it == containers.end() ? nullptr : &it->second));
  }
  return out;
}

json::object stopAsResponse(const model::TripStop& stop, const model::TripContainer* container) {
  json::object o = model::toJson(tripPlaceFromStop(stop, container));
  o["container_id"] = stop.container_id;
  o["container_kind"] = container ? container->kind : std::string();
  return o;
}

namespace {

json::value textOrNull(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

json::value timeOrNull(const std::optional<Time>& t) {
  return t ? json::value(formatRFC3339(*t)) : json::value(nullptr);
}

// An arrival or departure place, present only when the joined place exists (not deleted).
void putAccessPlace(json::object& o, std::string_view prefix, const soci::row& r, std::size_t i) {
  auto id = model::getOptText(r, i);
  if (!id) return;
  const std::string p(prefix);
  o[p + "_place_id"] = *id;
  o[p + "_place_name"] = model::getText(r, i + 1);
  o[p + "_place_category"] = model::getText(r, i + 2);
  o[p + "_place_lat"] = model::getReal(r, i + 3);
  o[p + "_place_lng"] = model::getReal(r, i + 4);
}

}  // namespace

json::array listStopRowsFromContainers(model::Conn c, std::string_view tripId) {
  json::array rows;
  if (!crypto::isUuid(tripId)) return rows;
  const auto& db = c.db;
  const std::string sql =
      "SELECT s.id, s.trip_id, s.place_id, c.id, c.kind, c.day_number, s.\"order\", "
      "s.is_alternative, s.personal_notes, s.transit_from_prev, s.transit_mode_override, "
      "ap.id, ap.name, ap.category, ap.lat, ap.lng, "
      "dp.id, dp.name, dp.category, dp.lat, dp.lng, " +
      db.ts("s.visited_at") + ", " + db.ts("s.created_at") +
      ", p.name, p.category, p.source, p.lng, p.lat, p.google_maps_url, p.metadata, p.status, "
      "c.slot_type, c.start_time, c.end_time, c.\"order\", p.photo_url "
      "FROM trip_stops s "
      "JOIN trip_containers c ON c.id = s.container_id "
      "LEFT JOIN places p ON p.id = s.place_id "
      "LEFT JOIN places ap ON ap.id = s.arrival_place_id AND ap.deleted_at IS NULL "
      "LEFT JOIN places dp ON dp.id = s.departure_place_id AND dp.deleted_at IS NULL "
      "WHERE s.trip_id = ? "
      "ORDER BY COALESCE(c.day_number, 0), c.\"order\", s.\"order\"";
  model::queryRows(c, sql, {std::string(tripId)}, [&](const soci::row& r) {
    const std::string kind = model::getText(r, 4);
    const bool block = kind == model::kKindBlock;
    json::object o;
    o["id"] = model::getText(r, 0);
    o["trip_id"] = model::getText(r, 1);
    o["place_id"] = model::getText(r, 2);
    o["slot_id"] = block ? json::value(model::getText(r, 3)) : json::value(nullptr);
    o["is_backup"] = model::getBool(r, 7);
    o["day_number"] = model::getOptInt(r, 5).value_or(0);
    o["order"] = model::getInt(r, 6);
    o["personal_notes"] = model::getText(r, 8);
    model::JSON transit = model::getJSON(r, 9);
    if (!transit.empty()) o["transit_from_prev"] = std::move(transit);
    auto mode = model::getOptText(r, 10);
    if (mode && !mode->empty()) o["transit_mode_override"] = *mode;
    putAccessPlace(o, "arrival", r, 11);
    putAccessPlace(o, "departure", r, 16);
    o["visited_at"] = timeOrNull(model::getTime(r, 21));
    auto created = model::getTime(r, 22);
    o["created_at"] = created ? formatRFC3339(*created) : std::string();
    o["place_name"] = model::getText(r, 23);
    o["category"] = model::getText(r, 24);
    o["source"] = model::getText(r, 25);
    o["lng"] = model::getReal(r, 26);
    o["lat"] = model::getReal(r, 27);
    o["google_maps_url"] = model::getText(r, 28);
    o["metadata"] = model::getJSON(r, 29);
    o["place_status"] = model::getText(r, 30);
    o["slot_type"] = block ? textOrNull(model::getOptText(r, 31)) : json::value(nullptr);
    o["slot_start_time"] = block ? textOrNull(model::getOptText(r, 32)) : json::value(nullptr);
    o["slot_end_time"] = block ? textOrNull(model::getOptText(r, 33)) : json::value(nullptr);
    o["slot_order"] = block ? json::value(model::getInt(r, 34)) : json::value(nullptr);
    o["container_id"] = model::getText(r, 3);
    o["container_kind"] = kind;
    auto photo = model::getOptText(r, 35);
    if (photo) o["photo_url"] = *photo;
    rows.push_back(std::move(o));
  });
  return rows;
}

}  // namespace wl::trips
