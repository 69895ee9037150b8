/*
 * Builds and runs the SQL for places on a connection the caller supplies. A model::Query can be
 * gathered through addCondition and addBox, which grow the text and its bound values in step, and
 * then passed to eachPosition or countryCities. Placeholders are positional, so values must be
 * pushed in the order their marks appear.
 */
#include "places/place_store.hpp"

#include <unordered_map>

#include <soci/soci.h>

#include "model/direct_rows.hpp"

namespace wl::places::store {

void addCondition(model::Query& q, std::string_view condition, const model::Params& params) {
  // The first condition goes in bare and later ones are joined: "a = ?" then "b = ?" gives "a = ?
  // AND b = ?". A condition with a top-level OR needs its own parentheses, because AND binds
  // tighter.
  if (!q.where.empty()) q.where += " AND ";
  q.where += condition;
  q.params.insert(q.params.end(), params.begin(), params.end());
}

void addBox(model::Query& q, const Box& box) {
  addCondition(q, "lat BETWEEN ? AND ? AND lng BETWEEN ? AND ?",
               {box.minLat, box.maxLat, box.minLng, box.maxLng});
}

// The text of q.where follows WHERE directly, so it must not be empty.
void eachPosition(model::Conn c, const model::Query& q, const std::function<void(const Position&)>& each) {
  // Every place in the box is read: through the driver, without SOCI's rows.
  model::queryDirect(c, "SELECT id, lat, lng FROM places WHERE " + q.where, q.params, [&](const db::DirectRow& r) {
    each({r.text(0), r.real(1), r.real(2)});
  });
}

std::vector<std::optional<model::Place>> placesByIds(model::Conn c, const std::vector<std::string>& ids) {
  std::vector<std::optional<model::Place>> out(ids.size());
  if (ids.empty()) return out;
  model::Query q;
  q.where = "id IN (" + model::inList(ids, q.params) + ")";
  std::unordered_map<std::string_view, std::size_t> at;
  // The keys view the strings in ids, which outlive the map. The query sets no order, so the map
  // gives each row its slot: for ids b, a the row of a lands in out[1].
  for (std::size_t i = 0; i < ids.size(); ++i) at.emplace(ids[i], i);
  for (auto& p : model::selectDirect<model::Place>(c, q)) {
    if (auto it = at.find(p.id); it != at.end()) out[it->second] = std::move(p);
  }
  return out;
}

std::vector<CountryCity> countryCities(model::Conn c, const model::Query& where) {
  std::vector<CountryCity> out;
  // The test country != '' also drops a NULL country, as that comparison is not true.
  model::queryRows(c,
                   std::string("SELECT country, city, COUNT(*) FROM places WHERE ") + kLiveActive +
                       " AND country != '' AND " + where.where +
                       " GROUP BY country, city ORDER BY country, COUNT(*) DESC, city",
                   where.params, [&](const soci::row& r) {
                     out.push_back({model::getText(r, 0), model::getText(r, 1), model::getInt(r, 2)});
                   });
  return out;
}

std::optional<model::Place> findByGooglePlaceId(model::Conn c, std::string_view groupId,
                                                std::string_view googlePlaceId) {
  return model::selectOne<model::Place>(
      c, model::Query{"group_id = ? AND google_place_id = ?",
                      model::Params{std::string(groupId), std::string(googlePlaceId)}});
}

References references(model::Conn c, std::string_view placeId) {
  const std::string id(placeId);
  References out;
  // The same id is bound six times, once per mark. COUNT(*) counts stop rows, so a stop that both
  // visits the place and arrives there adds 1 to each of the three numbers, and trips need not be
  // the sum of the others. COALESCE turns the NULL sum over no rows into 0.
  model::queryRows(
      c,
      "SELECT COUNT(*),"
      " COALESCE(SUM(CASE WHEN s.place_id = ? THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN s.arrival_place_id = ? OR s.departure_place_id = ? THEN 1 ELSE 0 END), 0)"
      " FROM trip_stops s JOIN trips t ON t.id = s.trip_id"
      " WHERE t.deleted_at IS NULL"
      " AND (s.place_id = ? OR s.arrival_place_id = ? OR s.departure_place_id = ?)",
      {id, id, id, id, id, id}, [&](const soci::row& r) {
        out.trips = model::getInt(r, 0);
        out.stops = model::getInt(r, 1);
        out.accessPoints = model::getInt(r, 2);
      });
  model::queryRows(c, "SELECT COUNT(*) FROM photos WHERE place_id = ?", {id},
                   [&](const soci::row& r) { out.photos = model::getInt(r, 0); });
  return out;
}

long long setStatus(model::Conn c, std::string_view placeId, std::string_view status, Time now) {
  // A missing or deleted place matches no row, so the result is 0.
  return model::exec(c, "UPDATE places SET status = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                     {std::string(status), now, std::string(placeId)});
}

}  // namespace wl::places::store
