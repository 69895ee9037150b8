#include "trips/trip_list.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/direct_query.hpp"
#include "trips/text_row.hpp"
#include "trips/trip_access.hpp"

namespace wl::trips {

namespace {

// Bytes a row takes with a signed cover, to size the answer once.
constexpr std::size_t kRowBytes = 720;
constexpr long long kMaxRowsReserved = 100;

struct Statements {
  std::string page;         // bound: user, user[, group], limit, offset
  std::string withoutCovers;  // the same page with no cover looked up (same binds and columns)
  std::string count;        // bound: user, user[, group]
};

// The trips a user sees: explicit memberships plus the trips of the user's groups. Probes of
// the two membership keys rather than IN lists: SQLite builds each IN list as a temporary table,
// whose page cache it allocates and touches anew on every run.
Statements makeStatements(const db::Database& db, bool oneGroup) {
  std::string where = " FROM trips t WHERE t.deleted_at IS NULL AND "
                      "(EXISTS (SELECT 1 FROM trip_members m WHERE m.trip_id = t.id AND m.user_id = ?) OR "
                      "EXISTS (SELECT 1 FROM group_members g WHERE g.group_id = t.group_id AND g.user_id = ?))";
  if (oneGroup) where += " AND t.group_id = ?";
  // The columns of the trip's JSON form, then the cover photo of a trip that names none. The
  // page is cut first: a cover beside the sort would be looked up for every trip the caller sees.
  auto page = [&](const std::string& cover) {
    return "SELECT t.id, t.user_id, t.title, t.destination, " + db.ts("t.start_date") + ", " +
           db.ts("t.end_date") +
           ", t.status, t.cover_photo_url, t.ai_suggestions, t.group_id, t.uid, t.origin_server_id, " +
           db.ts("t.created_at") + ", " + db.ts("t.updated_at") + ", " + cover +
           " FROM (SELECT t.*" + where + " ORDER BY t.created_at DESC LIMIT ? OFFSET ?) t "
           "ORDER BY t.created_at DESC";
  };
  return {page("CASE WHEN t.cover_photo_url IS NULL OR t.cover_photo_url = '' THEN "
               "(SELECT p.id FROM photos p WHERE p.trip_id = t.id AND p.thumbnail_key IS NOT NULL AND "
               "p.thumbnail_key <> '' ORDER BY p.created_at LIMIT 1) END"),
          page("NULL"), "SELECT COUNT(*)" + where};
}

// Made once per database kind and filter: a kept statement is found by its text.
const Statements& statementsFor(const db::Database& db, bool oneGroup) {
  if (db.isPostgres()) {
    static const Statements postgres[2] = {makeStatements(db, false), makeStatements(db, true)};
    return postgres[oneGroup];
  }
  static const Statements sqlite[2] = {makeStatements(db, false), makeStatements(db, true)};
  return sqlite[oneGroup];
}

void textIfSet(TextRow& o, std::string_view k, std::string_view v) {
  if (!v.empty()) o.text(k, v);
}

// The trip's JSON form (model::toJson<Trip>), from a row of Statements::page.
void writeTrip(TextRow& o, const db::DirectRow& r, const CoverURL& coverURL) {
  // What a timestamp that is never null reads as when it does not parse (Time{}).
  static const std::string epoch = formatRFC3339(Time{});
  o.text("id", r.text(0));
  o.text("user_id", r.text(1));
  o.text("title", r.text(2));
  o.text("destination", r.text(3));
  o.time("start_date", r.text(4), true);
  o.time("end_date", r.text(5), true);
  o.text("status", r.text(6));
  if (!r.text(7).empty()) o.text("cover_photo_url", r.text(7));
  else if (!r.null(14)) o.text("cover_photo_url", coverURL(r.text(14)));
  o.object("ai_suggestions", r.text(8), true);
  textIfSet(o, "group_id", r.text(9));
  textIfSet(o, "uid", r.text(10));
  textIfSet(o, "origin_server_id", r.text(11));
  o.timeOr("created_at", r.text(12), epoch);
  o.timeOr("updated_at", r.text(13), epoch);
}

}  // namespace

Result<std::string> tripListJson(db::Database& db, const Caller& caller, const TripPageQuery& query,
                                 const CoverURL& coverURL) {
  std::string out;
  out.reserve(64 + kRowBytes * static_cast<std::size_t>(std::clamp(query.limit, 0LL, kMaxRowsReserved)));
  out += "{\"data\":[";
  long long total = 0;
  const std::string& userId = caller.userId;
  if (crypto::isUuid(userId) && (!query.groupId || crypto::isUuid(*query.groupId))) {
    const bool oneGroup = query.groupId.has_value();
    const Statements& sql = statementsFor(db, oneGroup);
    const long long offset = query.limit * (query.page - 1);
    const db::DirectParam withGroup[] = {userId, userId, oneGroup ? *query.groupId : userId, query.limit, offset};
    const db::DirectParam withoutGroup[] = {userId, userId, query.limit, offset};
    const db::DirectParam* params = oneGroup ? withGroup : withoutGroup;
    const std::size_t filters = oneGroup ? 3 : 2;
    try {
      db::Session s(db);
      long long rows = 0;
      const std::size_t start = out.size();
      auto page = [&](const std::string& text) {
        out.resize(start);
        rows = 0;
        db::directQuery(db, s.sql(), text, params, filters + 2, [&](const db::DirectRow& r) {
          if (rows++) out += ',';
          out += '{';
          TextRow row{out};
          writeTrip(row, r, coverURL);
          out += '}';
        });
      };
      try {
        page(sql.page);
      } catch (const std::exception& e) {
        // A failed photo read leaves the covers empty; the trips themselves are read again.
        log::warn("trip covers unavailable", {{"error", e.what()}});
        page(sql.withoutCovers);
      }
      // A page that is not full, unless it lies past the end, tells the total itself.
      if (rows < query.limit && (rows > 0 || offset == 0)) {
        total = offset + rows;
      } else {
        db::directQuery(db, s.sql(), sql.count, params, filters,
                        [&](const db::DirectRow& r) { total = r.integer(0); });
      }
    } catch (...) {
      return storeFailure("internal server error");
    }
  }
  out += "],\"limit\":";
  appendJsonNumber(out, query.limit);
  out += ",\"page\":";
  appendJsonNumber(out, query.page);
  out += ",\"total\":";
  appendJsonNumber(out, total);
  out += '}';
  return out;
}

}  // namespace wl::trips
