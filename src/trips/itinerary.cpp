/*
 * Reads a trip's containers and stops and hands them out as single records, as the older slot and
 * place records, or as a joined stop list in JSON. Ids are tested for UUID form first, and a
 * malformed one gives an empty result without a query. The stop list has one statement
 * (stopRowsSql) and one mapping (writeStopRow), which fills either a JSON object or JSON text, so
 * both forms carry the same keys. stopListJson puts the access check in front of the text form and
 * wraps it as the answer's body.
 */
#include "trips/itinerary.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "core/crypto.hpp"
#include "core/time.hpp"
#include "db/direct_query.hpp"
#include "trips/text_row.hpp"
#include "trips/trip_access.hpp"

namespace wl::trips {

namespace json = boost::json;

// Day 0 means the trip's shortlist, a day from 1 on that day's own container. A negative day or a
// missing container gives nullopt.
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
    // The shortlist statement has one placeholder, the other two, so the day is bound only for a
    // real day.
    if (day != 0) params.emplace_back(day);
    model::queryRows(c, sql, params, [&](const soci::row& r) { id = model::getText(r, 0); });
  }
  return id;
}

// The trip and the kind are part of the condition: a block of another trip, or a container that is
// no block, gives nullopt, so callers need not compare these themselves.
std::optional<model::TripContainer> blockContainer(model::Conn c, std::string_view tripId,
                                                   std::string_view blockId) {
  if (!crypto::isUuid(tripId) || !crypto::isUuid(blockId)) return std::nullopt;
  return model::selectOne<model::TripContainer>(
      c, {.where = "id = ? AND trip_id = ? AND kind = 'block'",
          .params = {std::string(blockId), std::string(tripId)}});
}

// Unlike blockContainer, this looks at neither trip nor kind; a caller that depends on them has to
// compare them.
std::optional<model::TripContainer> findContainer(model::Conn c, std::string_view containerId) {
  if (!crypto::isUuid(containerId)) return std::nullopt;
  return model::findByID<model::TripContainer>(c, containerId);
}

// Orders count from 0, so the number of stops is the next one: stops 0, 1 and 2 give 3. This
// relies on orders without gaps, and on the trip's lock when the number is used for an insert.
long long nextOrderIn(model::Conn c, std::string_view containerId) {
  if (!crypto::isUuid(containerId)) return 0;
  return model::count<model::TripStop>(
      c, {.where = "container_id = ?", .params = {std::string(containerId)}});
}

// `ref` may be a stop's id or a place's id. The stop id is tried first; for a place with several
// stops in the trip, the one with the lowest order is taken.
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

// Does not look at the kind, so the caller must pass a block.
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

// `container` may be null; the place then gets day 0 and no slot.
model::TripPlace tripPlaceFromStop(const model::TripStop& stop,
                                   const model::TripContainer* container) {
  model::TripPlace p;
  p.id = stop.id;
  p.trip_id = stop.trip_id;
  p.place_id = stop.place_id;
  // Only a block shows up as a slot. Stops in a day's own container or in the shortlist are told
  // apart by the day number alone.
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
    // The slot is made before the next line moves the container into the map. Slots come out by
    // day, then order.
    if (k.kind == model::kKindBlock) out.slots.push_back(slotFromBlock(k));
    containers.emplace(k.id, std::move(k));
  }
  for (const auto& s : model::select<model::TripStop>(
           c, {.where = "trip_id = ?", .params = {std::string(tripId)},
               .tail = "ORDER BY \"order\""})) {
    // A stop whose container is not found is still listed, with day 0 and no slot; the inner join
    // in stopRowsSql would leave it out.
    auto it = containers.find(s.container_id);
    out.places.push_back(tripPlaceFromStop(s, it == containers.end() ? nullptr : &it->second));
  }
  return out;
}

json::object stopAsResponse(const model::TripStop& stop, const model::TripContainer* container) {
  // Starts from the older place record and adds the container, so existing keys keep their
  // meaning. Without a container the kind is an empty text, not null.
  json::object o = model::toJson(tripPlaceFromStop(stop, container));
  o["container_id"] = stop.container_id;
  o["container_kind"] = container ? container->kind : std::string();
  return o;
}

namespace {

// A stop list row goes either into a JSON object or straight into JSON text; one mapping
// (writeStopRow) feeds both, key by key in the answer's order. Texts come as the driver's
// bytes; times as the database's text (ts()), empty for NULL; JSON columns as stored text.
struct TreeRow {
  // Only a reference: the object must outlive the row that fills it.
  json::object& o;
  void text(std::string_view k, std::string_view v) { o[k] = v; }
  void textOrNull(std::string_view k, std::optional<std::string_view> v) {
    o[k] = v ? json::value(*v) : json::value(nullptr);
  }
  void integer(std::string_view k, long long v) { o[k] = v; }
  void integerOrNull(std::string_view k, std::optional<long long> v) {
    o[k] = v ? json::value(*v) : json::value(nullptr);
  }
  void real(std::string_view k, double v) { o[k] = v; }
  void boolean(std::string_view k, bool v) { o[k] = v; }
  void time(std::string_view k, std::string_view v, bool nullable) {
    // A text that does not parse, such as the empty one for NULL, becomes null for a nullable time
    // and "" otherwise.
    const auto t = parseTimestamp(v);
    if (t) o[k] = formatRFC3339(*t);
    else o[k] = nullable ? json::value(nullptr) : json::value("");
  }
  void object(std::string_view k, std::string_view stored, bool omitEmpty) {
    // With omitEmpty an empty value leaves the key out, as for transit_from_prev; metadata keeps
    // its key even when empty.
    model::JSON v = model::jsonScanText(stored);
    if (!omitEmpty || !v.empty()) o[k] = std::move(v);
  }
};

// An arrival or departure place, present only when the joined place exists (not deleted).
template <class Row>
void putAccessPlace(Row& o, std::string_view prefix, const db::DirectRow& r, int i) {
  // `i` is the first of five neighbouring columns: id, name, category, lat, lng. A null id means
  // the left join found no place, and then none of the five keys is written.
  if (r.null(i)) return;
  // The keys, written out: the row is built for every stop of a long trip.
  const bool arrival = prefix == "arrival";
  o.text(arrival ? "arrival_place_id" : "departure_place_id", r.text(i));
  o.text(arrival ? "arrival_place_name" : "departure_place_name", r.text(i + 1));
  o.text(arrival ? "arrival_place_category" : "departure_place_category", r.text(i + 2));
  o.real(arrival ? "arrival_place_lat" : "departure_place_lat", r.real(i + 3));
  o.real(arrival ? "arrival_place_lng" : "departure_place_lng", r.real(i + 4));
}

std::optional<std::string_view> textOpt(const db::DirectRow& r, int i) {
  // Keeps NULL apart from an empty text, so the answer can show null for one and "" for the other.
  if (r.null(i)) return std::nullopt;
  return r.text(i);
}

// The numbers are column positions in the SELECT of stopRowsSql. A column added or moved there
// shifts them here, and also the three that appendStopRowsJson reads for sorting.
template <class Row>
void writeStopRow(Row& o, const db::DirectRow& r) {
  const std::string_view kind = r.text(4);
  const bool block = kind == model::kKindBlock;
  const auto none = std::optional<std::string_view>();
  o.text("id", r.text(0));
  o.text("trip_id", r.text(1));
  o.text("place_id", r.text(2));
  // For a stop outside a block the slot keys are still written, with null, so the row keeps its
  // shape.
  o.textOrNull("slot_id", block ? std::optional<std::string_view>(r.text(3)) : none);
  o.boolean("is_backup", r.boolean(7));
  o.integer("day_number", r.integer(5));
  o.integer("order", r.integer(6));
  o.text("personal_notes", r.text(8));
  o.object("transit_from_prev", r.text(9), true);
  // The key is left out when no override is set.
  const std::string_view mode = r.text(10);
  if (!mode.empty()) o.text("transit_mode_override", mode);
  putAccessPlace(o, "arrival", r, 11);
  putAccessPlace(o, "departure", r, 16);
  o.time("visited_at", r.text(21), true);
  o.time("created_at", r.text(22), false);
  o.text("place_name", r.text(23));
  o.text("category", r.text(24));
  o.text("source", r.text(25));
  o.real("lng", r.real(26));
  o.real("lat", r.real(27));
  o.text("google_maps_url", r.text(28));
  o.object("metadata", r.text(29), false);
  o.text("place_status", r.text(30));
  o.textOrNull("slot_type", block ? textOpt(r, 31) : none);
  o.textOrNull("slot_start_time", block ? textOpt(r, 32) : none);
  o.textOrNull("slot_end_time", block ? textOpt(r, 33) : none);
  o.integerOrNull("slot_order", block ? std::optional<long long>(r.integer(34)) : std::nullopt);
  o.text("container_id", r.text(3));
  o.text("container_kind", kind);
  if (!r.null(35)) o.text("photo_url", r.text(35));
}

// The statement's text, made once per database kind and order (a kept statement is found by
// its text). The order is container day (none as 0), container order, stop order; unordered,
// the rows come in the database's own order.
const std::string& stopRowsSql(const db::Database& db, bool ordered) {
  // db.ts() supplies the SQL for the time columns, which is why the text depends on the kind of
  // database.
  auto make = [&](bool withOrder) {
    return "SELECT s.id, s.trip_id, s.place_id, c.id, c.kind, c.day_number, s.\"order\", "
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
           "WHERE s.trip_id = ?" +
           std::string(withOrder ? " ORDER BY COALESCE(c.day_number, 0), c.\"order\", s.\"order\"" : "");
  };
  if (db.isPostgres()) {
    // Built once, at the first call for this kind of database, and kept until the program ends, so
    // the returned reference stays valid.
    static const std::string postgres = make(false), postgresOrdered = make(true);
    return ordered ? postgresOrdered : postgres;
  }
  static const std::string sqlite = make(false), sqliteOrdered = make(true);
  return ordered ? sqliteOrdered : sqlite;
}

template <class F>
void eachStopRow(model::Conn c, std::string_view tripId, bool ordered, F&& each) {
  db::directQuery(c.db, c.sql, stopRowsSql(c.db, ordered), {tripId}, each);
}

}  // namespace

// The tree form lets the database sort the rows; the text form below sorts them itself.
json::array listStopRowsFromContainers(model::Conn c, std::string_view tripId) {
  json::array rows;
  if (!crypto::isUuid(tripId)) return rows;
  eachStopRow(c, tripId, true, [&](const db::DirectRow& r) {
    json::object o;
    TreeRow row{o};
    writeStopRow(row, r);
    rows.push_back(std::move(o));
  });
  return rows;
}

// Appends to `out` and leaves what is already there alone. A malformed trip id gives an empty
// array.
void appendStopRowsJson(std::string& out, model::Conn c, std::string_view tripId) {
  out += '[';
  if (!crypto::isUuid(tripId)) {
    out += ']';
    return;
  }
  // Each row is written as it comes and the texts are put in order after: a database sort
  // would copy every whole row (most of its work) once more.
  struct Written {
    long long day, containerOrder, order;
    std::size_t at, size;  // the row's text, without the comma before it
  };
  std::vector<Written> rows;
  // Taken after the opening bracket, so everything from here on is rows and commas and can be
  // rebuilt as a whole.
  const std::size_t start = out.size();
  eachStopRow(c, tripId, false, [&](const db::DirectRow& r) {
    if (!rows.empty()) out += ',';
    const std::size_t at = out.size();
    out += '{';
    TextRow row{out};
    writeStopRow(row, r);
    out += '}';
    rows.push_back({r.integer(5), r.integer(34), r.integer(6), at, out.size() - at});
  });
  // Must compare the same keys as the ORDER BY in stopRowsSql, or the two forms of the list would
  // differ in order.
  const auto before = [](const Written& a, const Written& b) {
    return std::tie(a.day, a.containerOrder, a.order) < std::tie(b.day, b.containerOrder, b.order);
  };
  // Rows that already arrive in order are left in place, without the copy below. The stable sort
  // keeps rows with equal keys as the database gave them.
  if (!std::is_sorted(rows.begin(), rows.end(), before)) {
    std::stable_sort(rows.begin(), rows.end(), before);
    thread_local std::string written;
    // A copy is needed because `out` is overwritten while the rows are read back in their new
    // order.
    written.assign(out, start);
    out.resize(start);
    for (const auto& w : rows) {
      // Commas are set afresh, since another row may now be first. Offsets were taken in `out`,
      // while the copy begins at `start`: with start 9 and a first row of 100 bytes, the second
      // row lies at 110 in `out` and at 101 in the copy.
      if (out.size() > start) out += ',';
      out.append(written, w.at - start, w.size);
    }
    // Swapping with an empty string gives the memory back; above 1 MiB the buffer is not kept for
    // the thread's next call.
    if (written.capacity() > (std::size_t{1} << 20)) std::string().swap(written);
  }
  out += ']';
}

Result<std::string> stopListJson(db::Database& db, const Caller& caller, std::string_view tripId) {
  if (auto r = checkAccess(db, caller, tripId, false); !r) return std::move(r).error();
  // Written into this thread's buffer, kept from answer to answer, then copied out once at
  // its final size: a long trip's list would otherwise grow (and copy) its text many times.
  constexpr std::size_t kKeepBytes = 1 << 20;
  thread_local std::string scratch;
  // assign() also clears text left over from a call that failed halfway, and keeps the capacity
  // already reserved.
  scratch.assign("{\"data\":");
  try {
    db::Session s(db);
    appendStopRowsJson(scratch, s, tripId);
  } catch (...) {
    return storeFailure("failed to list trip places");
  }
  scratch += '}';
  // Copied, not moved, so the thread keeps its grown buffer for the next answer.
  std::string body(scratch);
  if (scratch.capacity() > kKeepBytes) std::string().swap(scratch);
  return body;
}

}  // namespace wl::trips
