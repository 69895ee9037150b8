#pragma once
// A database in the baseline layout filled by hand with rows as earlier builds left them
// (ungrouped content, unnamed users, trip places and slots), on each test backend.
#include <soci/soci.h>

#include <memory>
#include <set>
#include <string>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/db_fixture.hpp"
#include "db/migrations/migrations.hpp"
#include "db/sql.hpp"

namespace wl::db::testing {

class OldLayoutTest : public BackendTest {
 protected:
  // Runs one migration in its own committed transaction, as the runner does.
  void apply(void (*migration)(Tx&)) {
    Tx tx(db());
    migration(tx);
    tx.commit();
  }

  void baseline() {
    apply(migrations::migrate1);
    apply(migrations::migrate2);
    apply(migrations::migrate3);
  }

  // A fresh, empty database on the same backend.
  void resetDatabase() {
    db_.reset();
    if (GetParam() == Dialect::Postgres) {
      pg_.reset();
      pg_ = std::make_unique<test::ScopedTestDatabase>();
      url_ = pg_->url();
    } else {
      url_ = dir_ / ("test-" + std::to_string(++resets_) + ".db");
    }
  }

  // Statements with values bound in order (std::string or long long).
  template <typename... A>
  void exec(const std::string& sql, const A&... args) {
    Session s(db());
    ((s->once << sql), ..., soci::use(args));
  }
  template <typename... A>
  long long count(const std::string& sql, const A&... args) {
    Session s(db());
    long long n = -1;
    ((s->once << sql, soci::into(n)), ..., soci::use(args));
    return n;
  }
  // The text of the first column of the first row; "" for NULL or no row.
  template <typename... A>
  std::string text(const std::string& sql, const A&... args) {
    Session s(db());
    std::string out;
    soci::indicator ind = soci::i_null;
    ((s->once << sql, soci::into(out, ind)), ..., soci::use(args));
    return ind == soci::i_ok ? out : "";
  }
  static std::string ts(const std::string& t) { return t; }

  bool hasColumn(const std::string& table, const std::string& column) {
    Session s(db());
    return columnExists(s, table, column);
  }

  // Users are created one second apart, in call order.
  std::string addUser(const std::string& email, const std::string& role, bool guest = false,
                      bool active = true, const std::string& name = "") {
    const std::string id = crypto::uuidV4();
    const std::string created = "2024-01-01 00:00:" + two(users_++) + "+00:00";
    exec("INSERT INTO users (id, name, email, role, is_guest, is_active, created_at, updated_at) "
         "VALUES (:i, :n, :e, :r, :g, :a, :c, :u)",
         id, name, email, role, static_cast<long long>(guest), static_cast<long long>(active), created,
         created);
    return id;
  }

  // Empty user or group: NULL. Dates in stored timestamp text, empty: NULL. Optional values
  // are set by separate updates so that every statement binds a fixed list.
  std::string addTrip(const std::string& userId, const std::string& groupId,
                      const std::string& start = "", const std::string& end = "") {
    const std::string id = crypto::uuidV4();
    exec("INSERT INTO trips (id, title, uid, origin_server_id, created_at, updated_at) VALUES "
         "(:i, 'Trip', :u, '', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00')",
         id, crypto::uuidV4());
    if (!userId.empty()) exec("UPDATE trips SET user_id = :u WHERE id = :i", userId, id);
    if (!groupId.empty()) exec("UPDATE trips SET group_id = :g WHERE id = :i", groupId, id);
    if (!start.empty()) exec("UPDATE trips SET start_date = :s WHERE id = :i", start, id);
    if (!end.empty()) exec("UPDATE trips SET end_date = :e WHERE id = :i", end, id);
    return id;
  }

  std::string addPlace(const std::string& groupId) {
    const std::string id = crypto::uuidV4();
    exec("INSERT INTO places (id, name, lat, lng) VALUES (:i, 'Place', 0, 0)", id);
    if (!groupId.empty()) exec("UPDATE places SET group_id = :g WHERE id = :i", groupId, id);
    return id;
  }

  std::string addAlbum(const std::string& groupId) {
    const std::string id = crypto::uuidV4();
    exec("INSERT INTO albums (id, title) VALUES (:i, 'Album')", id);
    if (!groupId.empty()) exec("UPDATE albums SET group_id = :g WHERE id = :i", groupId, id);
    return id;
  }

  void addMember(const std::string& groupId, const std::string& userId, const std::string& role) {
    exec("INSERT INTO group_members (id, group_id, user_id, role) VALUES (:i, :g, :u, :r)",
         crypto::uuidV4(), groupId, userId, role);
  }

  std::string addPhoto(const std::string& tripId) {
    const std::string id = crypto::uuidV4();
    exec("INSERT INTO photos (id, trip_id, r2_key) VALUES (:i, :t, 'k')", id, tripId);
    return id;
  }

  std::string addSlot(const std::string& tripId, long long day, long long order) {
    const std::string id = crypto::uuidV4();
    exec("INSERT INTO trip_slots (id, trip_id, day_number, slot_type, start_time, end_time, \"order\", "
         "created_at) VALUES (:i, :t, :d, 'morning', '09:00', '12:00', :o, '2024-01-01 00:00:00+00:00')",
         id, tripId, day, order);
    return id;
  }

  // A slot id naming no slot is stored as earlier builds could leave it; PostgreSQL's
  // reference check is switched off for that one insert.
  std::string addTripPlace(const std::string& tripId, const std::string& placeId,
                           const std::string& slotId, long long day, long long order,
                           bool backup = false) {
    const std::string id = crypto::uuidV4();
    Session s(db());
    const bool relax = db().isPostgres() && !slotId.empty();
    if (relax) *s << "SET session_replication_role = replica";
    const std::string sql =
        "INSERT INTO trip_places (id, trip_id, place_id, slot_id, day_number, \"order\", is_backup, "
        "personal_notes, created_at) VALUES (:i, :t, :p, " +
        std::string(slotId.empty() ? "NULL" : ":s") +
        ", :d, :o, :b, 'note', '2024-01-01 00:00:00+00:00')";
    const long long b = backup;
    if (slotId.empty()) {
      *s << sql, soci::use(id), soci::use(tripId), soci::use(placeId), soci::use(day), soci::use(order),
          soci::use(b);
    } else {
      *s << sql, soci::use(id), soci::use(tripId), soci::use(placeId), soci::use(slotId),
          soci::use(day), soci::use(order), soci::use(b);
    }
    if (relax) *s << "SET session_replication_role = DEFAULT";
    return id;
  }

  // day < 0: NULL day number (a shortlist).
  void addContainer(const std::string& tripId, const std::string& kind, long long day) {
    const std::string id = crypto::uuidV4();
    if (day < 0) {
      exec("INSERT INTO trip_containers (id, trip_id, kind, \"order\") VALUES (:i, :t, :k, 0)", id, tripId,
           kind);
    } else {
      exec("INSERT INTO trip_containers (id, trip_id, kind, day_number, \"order\") VALUES (:i, :t, :k, :d, -1)",
           id, tripId, kind, day);
    }
  }

  // Day numbers of the trip's "unscheduled" containers.
  std::set<long long> days(const std::string& tripId) {
    Session s(db());
    std::set<long long> out;
    soci::rowset<soci::row> rows =
        (s->prepare << "SELECT day_number FROM trip_containers WHERE trip_id = :t AND kind = 'unscheduled'",
         soci::use(tripId));
    for (const auto& r : rows) out.insert(rowInt(r, 0));
    return out;
  }

 private:
  static std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  int users_ = 0;
  int resets_ = 0;
};

}  // namespace wl::db::testing
