#include "trips/itinerary.hpp"

#include <map>

#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "core/time.hpp"
#include "trips/trip_access.hpp"

namespace wl::trips {

namespace json = boost::json;

std::optional<std::string> containerForDay(model::Conn c, std::string_view tripId,
                                           long long day) {
  std::optional<std::string> id;
  if (crypto::isUuid(tripId) && day >= 0) {
    // Kinds are part of the statement text, never bound, wherever trip_containers is read: a
    // bound kind is checked against the partial indexes' conditions, so SQLite plans the
    // statement anew each time it is bound.
    const char* sql =
        day == 0 ? "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist' LIMIT 1"
                 : "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled' AND "
                   "day_number = ? LIMIT 1";
    model::Params params{std::string(tripId)};
    if (day != 0) params.emplace_back(day);
    model::queryRows(c, sql, params, [&](const soci::row& r) { id = model::getText(r, 0); });
  }
  return id;
}

std::optional<model::TripContainer> blockContainer(model::Conn c, std::string_view tripId,
                                                   std::string_view blockId) {
  if (!crypto::isUuid(tripId) || !crypto::isUuid(blockId)) return std::nullopt;
  return model::selectOne<model::TripContainer>(
      c, {.where = "id = ? AND trip_id = ? AND kind = 'block'",
          .params = {std::string(blockId), std::string(tripId)}});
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

// A stop list row goes either into a JSON object or straight into JSON text; one mapping
// (writeStopRow) feeds both, key by key in the answer's order.
struct TreeRow {
  json::object& o;
  void text(std::string_view k, const std::string& v) { o[k] = v; }
  void textOrNull(std::string_view k, const std::optional<std::string>& v) {
    o[k] = v ? json::value(*v) : json::value(nullptr);
  }
  void integer(std::string_view k, long long v) { o[k] = v; }
  void integerOrNull(std::string_view k, std::optional<long long> v) {
    o[k] = v ? json::value(*v) : json::value(nullptr);
  }
  void real(std::string_view k, double v) { o[k] = v; }
  void boolean(std::string_view k, bool v) { o[k] = v; }
  void object(std::string_view k, model::JSON v) { o[k] = std::move(v); }
};

struct TextRow {
  std::string& out;
  bool first = true;
  void key(std::string_view k) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, k);
    out += ':';
  }
  void text(std::string_view k, const std::string& v) {
    key(k);
    appendJsonString(out, v);
  }
  void textOrNull(std::string_view k, const std::optional<std::string>& v) {
    if (v) return text(k, *v);
    key(k);
    out += "null";
  }
  void integer(std::string_view k, long long v) {
    key(k);
    appendJsonNumber(out, v);
  }
  void integerOrNull(std::string_view k, std::optional<long long> v) {
    if (v) return integer(k, *v);
    key(k);
    out += "null";
  }
  void real(std::string_view k, double v) {
    key(k);
    appendJsonNumber(out, v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
  void object(std::string_view k, const model::JSON& v) {
    key(k);
    appendJson(out, v);
  }
};

std::optional<std::string> timeText(const std::optional<Time>& t) {
  return t ? std::optional<std::string>(formatRFC3339(*t)) : std::nullopt;
}

// An arrival or departure place, present only when the joined place exists (not deleted).
template <class Row>
void putAccessPlace(Row& o, std::string_view prefix, const soci::row& r, std::size_t i) {
  auto id = model::getOptText(r, i);
  if (!id) return;
  const std::string p(prefix);
  o.text(p + "_place_id", *id);
  o.text(p + "_place_name", model::getText(r, i + 1));
  o.text(p + "_place_category", model::getText(r, i + 2));
  o.real(p + "_place_lat", model::getReal(r, i + 3));
  o.real(p + "_place_lng", model::getReal(r, i + 4));
}

template <class Row>
void writeStopRow(Row& o, const soci::row& r) {
  const std::string kind = model::getText(r, 4);
  const bool block = kind == model::kKindBlock;
  const auto none = std::optional<std::string>();
  o.text("id", model::getText(r, 0));
  o.text("trip_id", model::getText(r, 1));
  o.text("place_id", model::getText(r, 2));
  o.textOrNull("slot_id", block ? std::optional<std::string>(model::getText(r, 3)) : none);
  o.boolean("is_backup", model::getBool(r, 7));
  o.integer("day_number", model::getOptInt(r, 5).value_or(0));
  o.integer("order", model::getInt(r, 6));
  o.text("personal_notes", model::getText(r, 8));
  model::JSON transit = model::getJSON(r, 9);
  if (!transit.empty()) o.object("transit_from_prev", std::move(transit));
  auto mode = model::getOptText(r, 10);
  if (mode && !mode->empty()) o.text("transit_mode_override", *mode);
  putAccessPlace(o, "arrival", r, 11);
  putAccessPlace(o, "departure", r, 16);
  o.textOrNull("visited_at", timeText(model::getTime(r, 21)));
  o.text("created_at", timeText(model::getTime(r, 22)).value_or(std::string()));
  o.text("place_name", model::getText(r, 23));
  o.text("category", model::getText(r, 24));
  o.text("source", model::getText(r, 25));
  o.real("lng", model::getReal(r, 26));
  o.real("lat", model::getReal(r, 27));
  o.text("google_maps_url", model::getText(r, 28));
  o.object("metadata", model::getJSON(r, 29));
  o.text("place_status", model::getText(r, 30));
  o.textOrNull("slot_type", block ? model::getOptText(r, 31) : none);
  o.textOrNull("slot_start_time", block ? model::getOptText(r, 32) : none);
  o.textOrNull("slot_end_time", block ? model::getOptText(r, 33) : none);
  o.integerOrNull("slot_order", block ? std::optional<long long>(model::getInt(r, 34)) : std::nullopt);
  o.text("container_id", model::getText(r, 3));
  o.text("container_kind", kind);
  auto photo = model::getOptText(r, 35);
  if (photo) o.text("photo_url", *photo);
}

template <class F>
void eachStopRow(model::Conn c, std::string_view tripId, F&& each) {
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
  model::queryRows(c, sql, {std::string(tripId)}, each);
}

}  // namespace

json::array listStopRowsFromContainers(model::Conn c, std::string_view tripId) {
  json::array rows;
  if (!crypto::isUuid(tripId)) return rows;
  eachStopRow(c, tripId, [&](const soci::row& r) {
    json::object o;
    TreeRow row{o};
    writeStopRow(row, r);
    rows.push_back(std::move(o));
  });
  return rows;
}

void appendStopRowsJson(std::string& out, model::Conn c, std::string_view tripId) {
  out += '[';
  if (crypto::isUuid(tripId)) {
    bool first = true;
    eachStopRow(c, tripId, [&](const soci::row& r) {
      if (!first) out += ',';
      first = false;
      out += '{';
      TextRow row{out};
      writeStopRow(row, r);
      out += '}';
    });
  }
  out += ']';
}

Result<std::string> stopListJson(db::Database& db, const Caller& caller, std::string_view tripId) {
  if (auto r = checkAccess(db, caller, tripId, false); !r) return std::move(r).error();
  std::string body = "{\"data\":";
  try {
    db::Session s(db);
    appendStopRowsJson(body, s, tripId);
  } catch (...) {
    return storeFailure("failed to list trip places");
  }
  body += '}';
  return body;
}

}  // namespace wl::trips
