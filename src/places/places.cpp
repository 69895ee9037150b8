#include "places/places.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "db/errors.hpp"
#include "db/indexes.hpp"
#include "geo/geo.hpp"
#include "model/access.hpp"
#include "model/categories.hpp"
#include "model/direct_rows.hpp"
#include "model/photo.hpp"
#include "places/place_scope.hpp"

namespace wl::places {

namespace {

using store::kLiveActive;

// Upper bound for one free-text field (names, notes, links), as for every body the API reads.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

Error placeNotFound() { return notFound("place not found"); }

std::string normalizedCategory(const std::string& raw) {
  std::string c = trimSpace(raw);
  return model::isPlaceCategory(c) ? c : std::string();
}

std::optional<Error> lengthError(std::string_view key, const std::optional<std::string>& text) {
  if (text && text->size() > kMaxTextBytes) return invalid(std::string(key) + " is too long");
  return std::nullopt;
}

// The first rule the fields break: a position off the globe, then a text too long.
std::optional<Error> fieldsError(const PlaceFields& f) {
  if (auto e = geo::coordinatesError(f.lat, f.lng)) return invalid(std::string(*e));
  for (auto [key, text] : {std::pair{"name", &f.name}, {"category", &f.category}, {"country", &f.country},
                           {"city", &f.city}, {"address", &f.address}, {"notes", &f.notes},
                           {"google_maps_url", &f.googleMapsUrl}}) {
    if (auto e = lengthError(key, *text)) return e;
  }
  return std::nullopt;
}

// The caller's scope with the live-and-active condition, narrowed to the group filter when
// there is one; nullopt when the filter names no group (nothing can match).
std::optional<model::Query> scopeQuery(const Caller& caller, const GroupFilter& groupId,
                                       std::string condition = kLiveActive) {
  if (groupId && !crypto::isUuid(*groupId)) return std::nullopt;
  const auto scope = placeScopeSQL(caller.userId);
  model::Query q{std::move(condition), {}};
  store::addCondition(q, scope.sql, scope.params);
  if (groupId) store::addCondition(q, "group_id = ?", {*groupId});
  return q;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the columns of the place `alias` (with its dot, or empty) hold `lowered`, its values
// appended to `params`. The database lowers the pattern too, so letters fold the same way on
// both sides.
std::string textCondition(const std::string& alias, const std::string& lowered, model::Params& params) {
  const std::string pattern = "%" + escapeLike(lowered) + "%";
  const std::string like = " LIKE LOWER(CAST(? AS TEXT)) ESCAPE '\\'";
  std::string sql = "(LOWER(" + alias + "name)" + like;
  for (const char* column : {"address", "city", "notes"}) {
    sql += " OR LOWER(COALESCE(" + alias + column + ", ''))" + like;
  }
  params.insert(params.end(), 4, pattern);
  return sql + ")";
}

void addTextSearch(db::Database& db, model::Query& q, const std::string& lowered) {
  q.where += " AND " + textCondition("", lowered, q.params);
  if (auto narrow = db::placeTextCandidates(db, lowered)) store::addCondition(q, narrow->sql, {narrow->param});
}

// The trigram index's phrase when the search can go by text alone (pageOfTextMatches): no
// category, country or city, an ASCII text, SQLite with its index. Else nullopt. (A caller
// without a well-formed user id matches nothing on either path: placeScopeSQL.)
std::optional<std::string> textAlonePhrase(const db::Database& db, const PlaceSearch& in, const std::string& lowered) {
  if (db.isPostgres() || !in.categories.empty() || !in.country.empty() || !in.city.empty()) return std::nullopt;
  if (lowered.empty()) return std::nullopt;
  for (unsigned char c : lowered) {
    if (c == 0 || c >= 0x80) return std::nullopt;
  }
  return db::placeTextPhrase(db, lowered);
}

// A search by text alone, through the trigram index's key rows, which carry each place's
// group, liveness and creation time: one pass over the matches counts them and picks the page,
// and only the page's rows are read whole. For places whose texts are all ASCII, as the search
// text is, the index's case-folded substring match is exactly the LIKE; any other place is
// tested by the LIKE.
PlacePage pageOfTextMatches(db::Session& s, const Caller& caller, const GroupFilter& groupId,
                            const std::string& phrase, const std::string& lowered, PlacePage out) {
  model::Params params{phrase};
  const auto scope = placeScopeSQL(caller.userId, "k");
  std::string sql =
      "SELECT k.created_at, k.place_id FROM place_text f JOIN place_text_keys k ON k.rowid = f.rowid "
      "WHERE place_text MATCH ? AND k.live = 1 AND " + scope.sql;
  params.insert(params.end(), scope.params.begin(), scope.params.end());
  if (groupId) {
    sql += " AND k.group_id = ?";
    params.emplace_back(*groupId);
  }
  sql += " AND (k.plain = 1 OR EXISTS (SELECT 1 FROM places p WHERE p.id = k.place_id AND " +
         textCondition("p.", lowered, params) + "))";
  // Every match's creation time and id in one buffer: a search for a common word has hundreds.
  struct Match {
    std::uint32_t at, timeSize, idSize;
  };
  std::string bytes;
  std::vector<Match> matches;
  model::queryDirect(s, sql, params, [&](const db::DirectRow& r) {
    const auto time = r.text(0), id = r.text(1);
    matches.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(time.size()),
                       static_cast<std::uint32_t>(id.size())});
    bytes.append(time).append(id);
  });
  const auto timeOf = [&](const Match& m) { return std::string_view(bytes).substr(m.at, m.timeSize); };
  const auto idOf = [&](const Match& m) { return std::string_view(bytes).substr(m.at + m.timeSize, m.idSize); };
  out.total = static_cast<long long>(matches.size());
  const auto offset = model::pageOffset(out.page, out.limit);
  if (offset >= out.total) return out;
  const auto end = matches.begin() + std::min(out.total, offset + out.limit);
  // Newest first; equal times by id, so pages never overlap.
  std::partial_sort(matches.begin(), end, matches.end(), [&](const Match& a, const Match& b) {
    const auto ta = timeOf(a), tb = timeOf(b);
    return ta != tb ? ta > tb : idOf(a) < idOf(b);
  });
  std::vector<std::string> ids;
  for (auto it = matches.begin() + offset; it != end; ++it) ids.emplace_back(idOf(*it));
  for (auto& p : store::placesByIds(s, ids)) {
    // A place deleted between the two reads is left out.
    if (p) out.places.push_back(std::move(*p));
  }
  return out;
}

store::Box boxAround(double lat, double lng, double meters) {
  const geo::Box b = geo::BBox(lat, lng, meters);
  return {b.minLat, b.maxLat, b.minLng, b.maxLng};
}

double nextNearbyRadius(double radius, std::size_t found) {
  // Places thin out at some density: the radius that should hold kNearbyMax at the density
  // seen so far, with a margin, so a dense library is not read four times too wide.
  if (found == 0) return radius * 4;
  const double wanted = radius * std::sqrt(double(kNearbyMax) / double(found)) * 1.2;
  return std::clamp(wanted, radius * 1.5, radius * 4);
}

// The kNearbyMax places matching `scope` nearest to (lat, lng) within `radiusMeters`, nearest
// first (equal distances by id). Only coordinates are read for the places in the box, and
// whole rows for the few that are kept.
//
// In a dense library the box of the whole radius holds thousands of places, so boxes grow
// from a small one: once kNearbyMax places lie within a smaller radius, no place outside it
// can be nearer, and the box of that radius (with a margin for the box's approximation)
// holds them all. The last try is the box of the whole radius.
std::vector<model::PlaceWithDistance> nearestPlaces(model::Conn c, const model::Query& scope, double lat,
                                                    double lng, double radiusMeters) {
  struct Hit {
    std::string id;
    double distance;
  };
  std::vector<Hit> near;
  for (double r = std::min(radiusMeters, 250.0);; r = std::min(nextNearbyRadius(r, near.size()), radiusMeters)) {
    const bool whole = r >= radiusMeters;
    model::Query q;
    store::addBox(q, boxAround(lat, lng, whole ? radiusMeters : r * 1.1));
    store::addCondition(q, "deleted_at IS NULL AND (" + scope.where + ")", scope.params);
    near.clear();
    store::eachPosition(c, q, [&](const store::Position& p) {
      const double d = geo::HaversineMeters(lat, lng, p.lat, p.lng);
      if (d <= r) near.push_back({std::string(p.id), d});
    });
    if (whole || near.size() >= kNearbyMax) break;
  }
  std::sort(near.begin(), near.end(), [](const Hit& a, const Hit& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  if (near.size() > kNearbyMax) near.resize(kNearbyMax);

  std::vector<std::string> ids;
  ids.reserve(near.size());
  for (const auto& h : near) ids.push_back(h.id);
  auto rows = store::placesByIds(c, ids);
  std::vector<model::PlaceWithDistance> hits;
  hits.reserve(near.size());
  for (std::size_t i = 0; i < near.size(); ++i) {
    // A place deleted between the two reads is simply left out.
    if (rows[i]) hits.push_back({std::move(*rows[i]), near[i].distance});
  }
  return hits;
}

// Whether the caller may see the place; a failed read is an error, never "not visible".
Result<bool> visible(db::Database& db, const Caller& caller, const std::string& placeId) {
  try {
    db::Session s(db);
    return placeVisibleByID(s, caller.userId, placeId);
  } catch (...) {
    return db::unexpected();
  }
}

model::Place newPlace(const NewPlace& in) {
  const PlaceFields& f = in.fields;
  model::Place place;
  place.name = *f.name;
  place.lat = f.lat.value_or(0);
  place.lng = f.lng.value_or(0);
  place.category = normalizedCategory(f.category.value_or(""));
  place.country = f.country.value_or("");
  place.city = f.city.value_or("");
  place.address = f.address.value_or("");
  place.notes = f.notes.value_or("");
  place.metadata = f.metadata.value_or(model::JSON{});
  place.google_maps_url = f.googleMapsUrl.value_or("");
  place.group_id = in.groupId;
  if (!in.googlePlaceId.empty()) place.google_place_id = in.googlePlaceId;
  place.source = in.googlePlaceId.empty() ? "manual" : "google";
  place.status = "active";
  return place;
}

model::Changes changesOf(const PlaceFields& f) {
  model::Changes changes;
  if (f.name) changes.emplace_back("name", *f.name);
  if (f.lng) changes.emplace_back("lng", *f.lng);
  if (f.lat) changes.emplace_back("lat", *f.lat);
  if (f.category) changes.emplace_back("category", normalizedCategory(*f.category));
  if (f.country) changes.emplace_back("country", *f.country);
  if (f.city) changes.emplace_back("city", *f.city);
  if (f.address) changes.emplace_back("address", *f.address);
  if (f.notes) changes.emplace_back("notes", *f.notes);
  if (f.metadata) changes.emplace_back("metadata", *f.metadata);
  if (f.googleMapsUrl) changes.emplace_back("google_maps_url", *f.googleMapsUrl);
  return changes;
}

}  // namespace

const char* referencesMessage(const References& refs) {
  if (refs.accessPoints == 0) return "place is used as a trip stop";
  return refs.stops != 0 ? "place is used as a trip stop and as an arrival or departure point"
                         : "place is used as an arrival or departure point";
}

Result<PlacePage> searchLibrary(db::Database& db, const Caller& caller, PlaceSearch in) {
  PlacePage out;
  // An out-of-range page reads the first one (PostgreSQL rejects a negative OFFSET).
  out.page = std::max(in.page, 1LL);
  out.limit = in.limit < 1 ? kDefaultPageSize : std::min(in.limit, kMaxPageSize);
  auto q = scopeQuery(caller, in.groupId);
  if (!q) return out;
  const std::string text = lowerAscii(trimSpace(in.text));
  const auto phrase = textAlonePhrase(db, in, text);
  if (!in.categories.empty()) q->where += " AND category IN (" + model::inList(in.categories, q->params) + ")";
  if (!in.country.empty()) store::addCondition(*q, "country = ?", {in.country});
  if (!in.city.empty()) store::addCondition(*q, "city = ?", {in.city});
  if (!text.empty() && !phrase) addTextSearch(db, *q, text);
  try {
    db::Session s(db);
    if (phrase) return pageOfTextMatches(s, caller, in.groupId, *phrase, text, std::move(out));
    out.total = model::count<model::Place>(s, *q);
    q->tail = "ORDER BY created_at DESC LIMIT ? OFFSET ?";
    q->params.emplace_back(out.limit);
    q->params.emplace_back(model::pageOffset(out.page, out.limit));
    out.places = model::selectDirect<model::Place>(s, *q);
  } catch (...) {
    return db::failedAs("failed to list places");
  }
  return out;
}

Result<std::vector<CountryCity>> listFilterValues(db::Database& db, const Caller& caller,
                                                  const GroupFilter& groupId) {
  auto q = scopeQuery(caller, groupId, "");
  if (!q) return std::vector<CountryCity>{};
  try {
    db::Session s(db);
    return store::countryCities(s, *q);
  } catch (...) {
    return db::failedAs("failed to list place filters");
  }
}

Result<std::vector<model::PlaceWithDistance>> nearbyPlaces(db::Database& db, const Caller& caller,
                                                           const Nearby& at) {
  if (at.lng == 0 || at.lat == 0) return invalid("lng and lat are required");
  const double radiusMeters = std::min(at.radiusKm, kNearbyMaxKm) * 1000;
  // The caller's scope; nearestPlaces adds the box, and tests the exact distance in memory.
  auto q = scopeQuery(caller, at.groupId, "NOT (lat = 0 AND lng = 0) AND " + std::string(kLiveActive));
  if (!q) return std::vector<model::PlaceWithDistance>{};
  try {
    db::Session s(db);
    return nearestPlaces(s, *q, at.lat, at.lng, radiusMeters);
  } catch (...) {
    return db::failedAs("failed to find nearby places");
  }
}

Result<std::vector<model::Place>> placesInBounds(db::Database& db, const Caller& caller, const Bounds& box) {
  if (box.groupId && !crypto::isUuid(*box.groupId)) return std::vector<model::Place>{};
  // The scope is applied before the limit, so places of other groups never take rows away
  // from the caller's own.
  model::Query q;
  store::addBox(q, {box.swLat, box.neLat, box.swLng, box.neLng});
  const auto scope = scopeQuery(caller, box.groupId);
  store::addCondition(q, scope->where, scope->params);
  q.tail = "LIMIT " + std::to_string(kBoundsMax);
  try {
    db::Session s(db);
    return model::select<model::Place>(s, q);
  } catch (...) {
    return db::failedAs("failed to find places in bounds");
  }
}

Result<model::Place> getPlace(db::Database& db, const Caller& caller, const std::string& placeId) {
  std::optional<model::Place> place;
  try {
    db::Session s(db);
    place = findVisiblePlace(s, caller.userId, placeId);
  } catch (...) {
    return db::unexpected();
  }
  if (!place) return placeNotFound();
  return std::move(*place);
}

Result<std::string> placePhotoName(db::Database& db, const Caller& caller, const std::string& placeId,
                                   bool signedLink) {
  std::optional<model::Place> place;
  try {
    db::Session s(db);
    place = model::findByID<model::Place>(s, placeId);
    if (place && !signedLink && !PlaceVisibleTo(s, caller.userId, *place)) place.reset();
  } catch (...) {
    return db::unexpected();
  }
  if (!place) return placeNotFound();
  const auto* name = place->metadata.if_contains("google_photo_name");
  if (!name || !name->is_string() || name->get_string().empty()) return notFound("place photo not found");
  return std::string(name->get_string());
}

Result<Created> addPlace(db::Database& db, const Caller& caller, NewPlace in) {
  in.googlePlaceId = trimSpace(in.googlePlaceId);
  if (auto e = geo::coordinatesError(in.fields.lat, in.fields.lng)) return invalid(std::string(*e));
  if (in.fields.name.value_or("").empty()) return invalid("name is required");
  if (in.groupId.empty()) return invalid("group_id is required");
  if (auto e = fieldsError(in.fields)) return std::move(*e);
  if (auto e = lengthError("google_place_id", in.googlePlaceId)) return std::move(*e);
  try {
    db::Session s(db);
    if (auto e = model::groupMemberError(s, caller, in.groupId)) return std::move(*e);
  } catch (...) {
    return db::unexpected();
  }

  Created out;
  try {
    db::Tx tx(db);
    std::optional<model::Place> existing;
    if (!in.googlePlaceId.empty()) existing = store::findByGooglePlaceId(tx, in.groupId, in.googlePlaceId);
    if (existing) {
      // A known Google place comes back as it is stored; an archived one is reactivated.
      out.place = std::move(*existing);
      out.created = false;
      if (out.place.status != "active") {
        model::update<model::Place>(tx, out.place.id, {{"status", "active"}});
        out.place = *model::findByID<model::Place>(tx, out.place.id);
      }
    } else {
      out.place = newPlace(in);
      model::insert(tx, out.place);
    }
    tx.commit();
  } catch (...) {
    return db::failedAs("failed to create place");
  }
  return out;
}

Result<void> updatePlace(db::Database& db, const Caller& caller, const std::string& placeId,
                         const PlaceFields& fields) {
  if (auto e = fieldsError(fields)) return std::move(*e);
  const auto seen = visible(db, caller, placeId);
  if (!seen) return seen.error();
  if (!*seen) return placeNotFound();
  const model::Changes changes = changesOf(fields);
  if (changes.empty()) return {};
  long long n = 0;
  try {
    db::Session s(db);
    n = model::update<model::Place>(s, placeId, changes);
  } catch (...) {
    return db::failedAs("failed to update place");
  }
  if (n == 0) return placeNotFound();
  return {};
}

Result<void> setPlaceStatus(db::Database& db, const Caller& caller, const std::string& placeId,
                            const std::string& status) {
  const auto seen = visible(db, caller, placeId);
  if (!seen) return seen.error();
  if (!*seen) return placeNotFound();
  long long n = 0;
  try {
    db::Session s(db);
    n = store::setStatus(s, placeId, status, db.clock().now());
  } catch (...) {
    return db::failedAs("failed to update place");
  }
  if (n == 0) return placeNotFound();
  return {};
}

Result<Deletion> deletePlace(db::Database& db, const Caller& caller, const std::string& placeId) {
  const auto seen = visible(db, caller, placeId);
  if (!seen) return seen.error();
  if (!*seen) return placeNotFound();

  // The reference check, the photo detach and the soft delete see one consistent state.
  std::optional<db::Tx> tx;
  References refs;
  try {
    tx.emplace(db);
    refs = store::references(*tx, placeId);
  } catch (...) {
    return db::failedAs("failed to check place references");
  }
  if (refs.trips > 0) return Deletion{refs};

  long long deleted = 0;
  try {
    if (refs.photos > 0) model::detachPhotos(*tx, model::PhotoLink::Place, "= ?", {placeId});
    deleted = model::deleteByID<model::Place>(*tx, placeId);
    if (deleted > 0) tx->commit();
  } catch (...) {
    return db::failedAs("failed to delete place");
  }
  if (deleted == 0) return placeNotFound();
  return Deletion{};
}

}  // namespace wl::places
