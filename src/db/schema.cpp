/*
 * Turns one in-memory list of table descriptions into SQL text for SQLite or PostgreSQL, without
 * talking to a database itself. The list is built on first use with a chained column builder and
 * is then shared read-only; lookups hand out pointers and references into it. One function orders
 * the tables so that references resolve, another joins the column texts into a CREATE TABLE
 * statement, and the index statements come separately because they can run only once their table
 * exists. The dialect is passed in as an argument, so the same description serves both databases.
 */
#include "db/schema.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace wl::db {

namespace {

// Builder for one column, so each table below reads like its definition.
struct C {
  ColumnDef d;
  C(std::string name, ColType t) {
    d.name = std::move(name);
    d.type = t;
  }
  // Each setter returns the builder itself, so calls can be chained on a temporary in any order;
  // the order has no effect on the SQL, which columnSql arranges.
  C& notNull() { d.notNull = true; return *this; }
  C& def(std::string v) { d.defaultValue = std::move(v); return *this; }
  C& pk() { d.primaryKey = true; return *this; }
  // Becomes an inline UNIQUE in the column text, whereas index() leads to a separate statement
  // from createIndexSql.
  C& unique() { d.unique = true; return *this; }
  C& index() { d.indexed = true; return *this; }
  C& ref(std::string table) { d.references = std::move(table); return *this; }
  // Drops only the REFERENCES clause on PostgreSQL. The reference itself stays in the description,
  // so creationOrder still places the referenced table first.
  C& noPgRef() { d.referenceOnPostgres = false; return *this; }
  C& ifSet() { d.json = JsonRule::IfSet; return *this; }
  C& never() { d.json = JsonRule::Never; return *this; }
  // Implicit on purpose: it lets the brace lists in build() mix chained builders and helpers such
  // as id() where ColumnDef values are expected.
  operator ColumnDef() const { return d; }  // NOLINT(implicit)
};

using T = ColType;

C id() { return C("id", T::Uuid).pk(); }
C createdAt() { return C("created_at", T::Timestamp); }
C updatedAt() { return C("updated_at", T::Timestamp); }
// Adding this column to a table is what makes TableDef::softDeleted() true. It stays NULL by
// default and is kept out of the JSON.
C deletedAt() { return C("deleted_at", T::Timestamp).index().never(); }

// Each entry is a table name, its columns and its named indexes; an index gives its name, columns,
// uniqueness and condition. Column order matters beyond looks, since it fixes both the table
// layout and the JSON key order.
std::vector<TableDef> build() {
  std::vector<TableDef> t;
  // identity_hash is unique but nullable, and both databases let many rows hold NULL in such a
  // column. The UNIQUE on email has no condition, so a row with deleted_at set still occupies its
  // address.
  t.push_back({"users",
               {id(), C("name", T::Text).notNull().def(""), C("email", T::Text).notNull().unique(),
                C("identity_hash", T::Text).unique().never(),
                C("password_hash", T::Text).notNull().def("").never(),
                C("role", T::Text).notNull().def("member"),
                C("is_guest", T::Boolean).notNull().def("false"),
                C("allow_paid_api", T::Boolean).notNull().def("false"),
                C("is_active", T::Boolean).notNull().def("true"),
                C("api_token_hash", T::Text).def("").index().never(),
                C("preferences", T::Json).def("{}"), createdAt(), updatedAt(), deletedAt()},
               {}});
  t.push_back({"groups",
               {id(), C("name", T::Text).notNull(), C("created_by", T::Uuid).notNull().ref("users"),
                createdAt()},
               {}});
  // The unique pair index allows a user at most one membership row per group, while the same user
  // may appear in many groups.
  t.push_back({"group_members",
               {id(), C("group_id", T::Uuid).notNull().index().ref("groups"),
                C("user_id", T::Uuid).notNull().index().ref("users"),
                C("nickname", T::Text).ifSet(), C("role", T::Text).notNull().def("member"),
                createdAt()},
               {{"idx_group_members_group_user", {"group_id", "user_id"}, true, ""}}});
  // group_id is indexed but declares no reference, so the database does not check that the group
  // exists; user_id is checked, yet may be NULL.
  t.push_back({"trips",
               {id(), C("user_id", T::Uuid).index().ref("users"), C("title", T::Text).notNull(),
                C("destination", T::Text), C("start_date", T::Timestamp),
                C("end_date", T::Timestamp), C("status", T::Text).notNull().def("planning"),
                C("cover_photo_url", T::Text).ifSet(), C("ai_suggestions", T::Json).ifSet(),
                C("group_id", T::Uuid).index().ifSet(), C("uid", T::Text).index().ifSet(),
                C("origin_server_id", T::Text).ifSet(), createdAt(), updatedAt(), deletedAt()},
               {}});
  t.push_back({"places",
               {id(), C("group_id", T::Uuid).index().ifSet(), C("name", T::Text).notNull(),
                C("lat", T::Real), C("lng", T::Real), C("category", T::Text),
                C("country", T::Text), C("city", T::Text), C("address", T::Text),
                C("notes", T::Text), C("metadata", T::Json).def("{}"),
                C("google_maps_url", T::Text), C("google_place_id", T::Text).index().ifSet(),
                C("photo_url", T::Text).ifSet(), C("rating", T::Real).ifSet(),
                C("status", T::Text).notNull().def("active"),
                C("source", T::Text).notNull().def("manual"), createdAt(), updatedAt(),
                deletedAt()},
               {{"idx_places_lat_lng", {"lat", "lng"}, false, ""}}});
  t.push_back({"trip_slots",
               {id(), C("trip_id", T::Uuid).notNull().index().ref("trips"),
                C("day_number", T::Integer).notNull(), C("slot_type", T::Text).notNull(),
                C("start_time", T::Text), C("end_time", T::Text),
                C("order", T::Integer).notNull().def("0"), createdAt()},
               {}});
  t.push_back({"trip_places",
               {id(), C("trip_id", T::Uuid).notNull().index().ref("trips"),
                C("place_id", T::Uuid).notNull().index().ref("places"),
                C("slot_id", T::Uuid).index().ref("trip_slots"),
                C("day_number", T::Integer).notNull(), C("order", T::Integer).notNull().def("0"),
                C("is_backup", T::Boolean).def("false"), C("personal_notes", T::Text),
                C("transit_from_prev", T::Json).ifSet(),
                C("transit_mode_override", T::Text).ifSet(),
                C("arrival_place_id", T::Uuid).index().ifSet(),
                C("departure_place_id", T::Uuid).index().ifSet(),
                C("visited_at", T::Timestamp), createdAt()},
               {}});
  t.push_back({"trip_containers",
               {id(), C("trip_id", T::Uuid).notNull().index().ref("trips"),
                C("kind", T::Text).notNull().index(), C("day_number", T::Integer).index(),
                C("slot_type", T::Text), C("start_time", T::Text), C("end_time", T::Text),
                C("order", T::Integer).notNull().def("0"), createdAt()},
               {}});
  // Only container_id and place_id are enforced by the database. trip_id is a plain indexed column
  // here, so keeping it equal to the trip of the container is up to the writing code.
  t.push_back({"trip_stops",
               {id(), C("trip_id", T::Uuid).notNull().index(),
                C("container_id", T::Uuid).notNull().index().ref("trip_containers"),
                C("place_id", T::Uuid).notNull().index().ref("places"),
                C("order", T::Integer).notNull().def("0"),
                C("is_alternative", T::Boolean).notNull().def("false"),
                C("personal_notes", T::Text), C("transit_from_prev", T::Json).ifSet(),
                C("transit_mode_override", T::Text).ifSet(),
                C("arrival_place_id", T::Uuid).index().ifSet(),
                C("departure_place_id", T::Uuid).index().ifSet(),
                C("visited_at", T::Timestamp), createdAt()},
               {}});
  t.push_back({"trip_members",
               {id(), C("trip_id", T::Uuid).notNull().index().ref("trips"),
                C("user_id", T::Uuid).notNull().index().ref("users"),
                C("role", T::Text).notNull().def("viewer"), createdAt()},
               {{"idx_trip_members_trip_user", {"trip_id", "user_id"}, true, ""}}});
  t.push_back({"albums",
               {id(), C("group_id", T::Uuid).index().ifSet(), C("title", T::Text).notNull(),
                C("description", T::Text).ifSet(), C("cover_photo_id", T::Uuid).ifSet(),
                createdAt(), updatedAt()},
               {}});
  // None of the four id links declares a reference, so the database accepts an id that matches no
  // row, and deleting a trip or album is not blocked by its photos.
  t.push_back({"photos",
               {id(), C("trip_id", T::Uuid).index(), C("user_id", T::Uuid).index(),
                C("album_id", T::Uuid).index(), C("place_id", T::Uuid).index(),
                C("r2_key", T::Text).notNull(), C("thumbnail_key", T::Text),
                C("preview_key", T::Text), C("media_type", T::Text).notNull().def("photo"),
                C("lat", T::Real).ifSet(), C("lng", T::Real).ifSet(),
                C("taken_at", T::Timestamp), C("exif_data", T::Json).ifSet(), createdAt()},
               {{"idx_photos_lat_lng", {"lat", "lng"}, false, ""}}});
  // Two columns are marked as key, which makes the key composite: primaryKey() answers nullptr,
  // columnSql writes no PRIMARY KEY, and createTableSql appends one clause naming both.
  t.push_back({"trip_albums",
               {C("trip_id", T::Uuid).pk().ref("trips"), C("album_id", T::Uuid).pk().ref("albums")},
               {}});
  t.push_back({"events",
               {id(), C("name", T::Text).notNull(), C("description", T::Text),
                C("venue", T::Text), C("image_url", T::Text), C("lat", T::Real).ifSet(),
                C("lng", T::Real).ifSet(), C("start_time", T::Timestamp),
                C("end_time", T::Timestamp), C("category", T::Text), C("source_id", T::Text),
                C("source_url", T::Text), C("raw_data", T::Json).ifSet(), createdAt()},
               {{"idx_events_lat_lng", {"lat", "lng"}, false, ""}}});
  // Real4 keeps relevance_score in single precision on PostgreSQL, where Real would become double
  // precision.
  t.push_back({"event_matches",
               {id(), C("event_id", T::Uuid).notNull().index().ref("events"),
                C("place_id", T::Uuid).notNull().index().ref("places"),
                C("relevance_score", T::Real4).notNull().def("0"),
                C("notified", T::Boolean).notNull().def("false"), createdAt()},
               {}});
  t.push_back({"inbox_items",
               {id(), C("url", T::Text), C("note", T::Text),
                C("kind", T::Text).notNull().def("auto"),
                C("status", T::Text).notNull().def("pending"), C("result", T::Json).ifSet(),
                C("created_by", T::Uuid).index(), createdAt(), C("processed_at", T::Timestamp)},
               {}});
  t.push_back({"place_interactions",
               {id(), C("user_id", T::Uuid).notNull().index().ref("users"),
                C("place_id", T::Uuid).notNull().index().ref("places"),
                C("type", T::Text).notNull(), C("rating", T::Integer), createdAt()},
               {}});
  t.push_back({"ai_tasks",
               {id(), C("type", T::Text).notNull(), C("status", T::Text).notNull().def("pending"),
                C("input", T::Json), C("output", T::Json), C("error", T::Text),
                C("scheduled_at", T::Timestamp), C("started_at", T::Timestamp),
                C("completed_at", T::Timestamp), createdAt()},
               {}});
  t.push_back({"server_identities",
               {C("server_id", T::Uuid).pk(), C("public_key", T::Text).notNull().never(),
                C("secret_key", T::Text).notNull().never(), createdAt()},
               {}});
  t.push_back({"devices",
               {id(), C("user_id", T::Uuid).notNull().index().ref("users"),
                C("name", T::Text).notNull().def("Unnamed Device"),
                C("public_key", T::Text).notNull().unique(),
                C("kind", T::Text).notNull().def("user"), createdAt(),
                C("last_seen_at", T::Timestamp), C("revoked_at", T::Timestamp)},
               {}});
  // The key is the token's hash, and it is left out of the JSON along with the other columns
  // marked never().
  t.push_back({"pairing_tokens",
               {C("token_hash", T::Text).pk().never(),
                C("user_id", T::Uuid).index().ref("users").ifSet(),
                C("trip_id", T::Uuid).ref("trips").ifSet(),
                C("trip_role", T::Text).notNull().def("").ifSet(),
                C("group_id", T::Uuid).ref("groups").ifSet(), C("device_name", T::Text).never(),
                C("invitee_name", T::Text).notNull().def("").never(),
                C("multi_use", T::Boolean).notNull().def("false").never(),
                C("expires_at", T::Timestamp), C("used_at", T::Timestamp).ifSet(), createdAt(),
                C("consumed_idempotency_key", T::Text).never(),
                C("consumed_device_token_id", T::Uuid).never()},
               {}});
  t.push_back({"group_messages",
               {id(), C("group_id", T::Uuid).notNull().index().ref("groups"),
                C("user_id", T::Uuid).notNull().ref("users"), C("content", T::Text).notNull(),
                createdAt()},
               {}});
  // The primary key on "key" is also what the ON CONFLICT (key) upserts in the settings code need;
  // without a unique constraint there, both databases reject those statements.
  t.push_back({"app_settings",
               {C("key", T::Text).pk(), C("value", T::Text).notNull().def("")}, {}});
  t.push_back({"device_tokens",
               {id(), C("user_id", T::Uuid).notNull().index().ref("users"),
                C("name", T::Text).notNull().def(""), C("kind", T::Text).notNull().def("user"),
                C("token_hash", T::Text).notNull().unique().never(), createdAt(),
                C("last_seen_at", T::Timestamp).ifSet(), C("revoked_at", T::Timestamp).ifSet()},
               {}});
  t.push_back({"push_subscriptions",
               {id(), C("user_id", T::Uuid).notNull().index().ref("users"),
                C("device_token_id", T::Uuid).notNull().index().ref("device_tokens"),
                C("endpoint", T::Text).notNull().unique(), C("p256dh", T::Text).notNull().never(),
                C("auth", T::Text).notNull().never(), createdAt(),
                C("last_used_at", T::Timestamp).ifSet()},
               {}});
  t.push_back({"trip_todos",
               {id(), C("trip_id", T::Uuid).notNull().index().ref("trips"),
                C("title", T::Text).notNull(), C("created_by", T::Uuid).notNull(),
                C("due_at", T::Timestamp).ifSet(), C("remind_at", T::Timestamp).ifSet(),
                C("remind_interval_minutes", T::Integer).notNull().def("0"), createdAt(),
                updatedAt()},
               {}});
  // Declared text; PostgreSQL cannot tie a text column to the uuid users.id.
  t.push_back({"trip_todo_assignees",
               {C("todo_id", T::Text).pk(), C("user_id", T::Text).pk().ref("users").noPgRef(),
                C("done_at", T::Timestamp).ifSet(), C("last_notified_at", T::Timestamp).never()},
               {}});
  t.push_back({"invite_tokens",
               {id(), C("hub_invite_id", T::Text).notNull().unique(),
                C("user_id", T::Uuid).notNull().index(), C("token", T::Text).notNull(),
                C("label", T::Text), createdAt()},
               {}});
  return t;
}

// Quoting is required, not cosmetic: "order" is a column name here and a reserved word in SQL.
// Embedded double quotes are not doubled, so names must not contain any.
std::string quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Doubles each single quote, so it's becomes 'it''s'; an empty text becomes ''.
std::string sqlLiteral(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Turns a plain value text into the SQL after DEFAULT. Numbers go out bare, while text, JSON,
// timestamps and uuids are quoted: "0" for an Integer stays 0, and "{}" for a Json column becomes
// '{}'.
std::string defaultSql(const ColumnDef& c, Dialect d, const std::string& v) {
  switch (c.type) {
    case ColType::Boolean:
      // SQLite columns hold booleans as 1 and 0, in line with the numeric type that sqlType gives
      // them. Any text other than "true" counts as false.
      if (d == Dialect::Sqlite) return v == "true" ? "1" : "0";
      return v == "true" ? "true" : "false";
    case ColType::Integer:
    case ColType::Real:
    case ColType::Real4:
      return v;
    default:
      return sqlLiteral(v);
  }
}

// Answers in the same plain text form as ColumnDef::defaultValue, because the result still passes
// through defaultSql for quoting and for the dialect's boolean form.
std::string zeroValue(ColType t) {
  switch (t) {
    case ColType::Boolean: return "false";
    case ColType::Integer:
    case ColType::Real:
    case ColType::Real4: return "0";
    case ColType::Json: return "{}";
    case ColType::Timestamp: return "1970-01-01 00:00:00+00:00";
    case ColType::Uuid: return "00000000-0000-0000-0000-000000000000";
    default: return "";
  }
}

}  // namespace

// The pointer leads into this table's own column vector, so it lasts only as long as the table and
// is invalidated if the vector changes. An unknown name gives nullptr, which has() relies on.
const ColumnDef* TableDef::column(std::string_view n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

const ColumnDef* TableDef::primaryKey() const {
  const ColumnDef* found = nullptr;
  for (const auto& c : columns) {
    if (!c.primaryKey) continue;
    // A second key column means the key is composite, and no single column can stand for it. A
    // table without any key column also ends in nullptr.
    if (found) return nullptr;
    found = &c;
  }
  return found;
}

// The static local is built once, on the first call, and C++ makes that initialisation
// thread-safe. As nothing changes the vector later, pointers and references into it stay valid
// until the program ends.
const std::vector<TableDef>& baselineTables() {
  static const std::vector<TableDef> tables = build();
  return tables;
}

const TableDef& table(std::string_view name) {
  for (const auto& t : baselineTables())
    if (t.name == name) return t;
  throw std::logic_error("unknown table " + std::string(name));
}

// As the tables are listed now, every reference points to an earlier entry, so the result equals
// the list order. The sort matters once an entry is placed ahead of a table it refers to.
std::vector<const TableDef*> creationOrder() {
  // Repeatedly take, in list order, the first table whose references all exist already.
  std::vector<const TableDef*> out;
  std::set<std::string> done;
  const auto& all = baselineTables();
  while (out.size() < all.size()) {
    bool progressed = false;
    for (const auto& t : all) {
      if (done.count(t.name)) continue;
      bool ready = std::all_of(t.columns.begin(), t.columns.end(), [&](const ColumnDef& c) {
        // A table that refers to itself counts as ready, since a CREATE TABLE may name its own
        // table; otherwise it could never be picked.
        return c.references.empty() || c.references == t.name || done.count(c.references);
      });
      if (!ready) continue;
      out.push_back(&t);
      done.insert(t.name);
      progressed = true;
      // Restarting from the top after each pick keeps the result close to list order: a table held
      // back earlier is taken as soon as its last reference is done, ahead of later entries.
      break;
    }
    // Without this check the outer loop would never end. A reference to a name that is not in the
    // list ends here as well, because that name can never enter `done`.
    if (!progressed) throw std::logic_error("baseline tables reference each other in a cycle");
  }
  return out;
}

// SQLite accepts any type name in an ordinary table and derives only a storage affinity from it,
// so uuid and jsonb can be declared in both dialects. PostgreSQL takes each name literally, hence
// bigint for the full 64-bit range that SQLite's integer already has.
std::string sqlType(const ColumnDef& c, Dialect d) {
  const bool pg = d == Dialect::Postgres;
  switch (c.type) {
    case ColType::Text: return "text";
    case ColType::Integer: return pg ? "bigint" : "integer";
    case ColType::Boolean: return pg ? "boolean" : "numeric";
    case ColType::Real: return pg ? "double precision" : "real";
    case ColType::Real4: return "real";
    case ColType::Timestamp: return pg ? "timestamptz" : "datetime";
    case ColType::Uuid: return "uuid";
    case ColType::Json: return "jsonb";
  }
  // Reached only for a value outside the enum. The switch has no default, so compilers can warn
  // when a new ColType is not handled.
  return "text";
}

// For example, the name column of devices gives "name" text NOT NULL DEFAULT 'Unnamed Device' in
// both dialects.
std::string columnSql(const TableDef& t, const ColumnDef& c, Dialect d, bool forAdd) {
  std::string s = quote(c.name) + " " + sqlType(c, d);
  if (c.notNull) s += " NOT NULL";
  if (c.defaultValue) {
    s += " DEFAULT " + defaultSql(c, d, *c.defaultValue);
  } else if (forAdd && c.notNull) {
    // Adding day_number of trip_slots, which is NOT NULL without a default, gives DEFAULT 0. A
    // nullable column needs no such help, because existing rows simply read NULL.
    s += " DEFAULT " + defaultSql(c, d, zeroValue(c.type));
  }
  // The key is recognised by address, so `c` must be the element inside t.columns; an equal copy
  // would silently lose its PRIMARY KEY. For a composite key primaryKey() is nullptr and the test
  // fails for each column.
  if (!forAdd && c.primaryKey && t.primaryKey() == &c) s += " PRIMARY KEY";
  // SQLite's ADD COLUMN accepts neither PRIMARY KEY nor UNIQUE, so a column added this way needs
  // its uniqueness from a separate index.
  if (!forAdd && c.unique) s += " UNIQUE";
  if (!c.references.empty() && (d == Dialect::Sqlite || c.referenceOnPostgres)) {
    // The target must be a baseline table with a single-column key: table() throws for an unknown
    // name, and primaryKey() is dereferenced without a null check. A reference to groups yields
    // REFERENCES "groups"("id").
    const TableDef& target = table(c.references);
    s += " REFERENCES " + quote(target.name) + "(" + quote(target.primaryKey()->name) + ")";
  }
  return s;
}

// On either dialect trip_albums becomes CREATE TABLE IF NOT EXISTS "trip_albums" ("trip_id" uuid
// REFERENCES "trips"("id"), "album_id" uuid REFERENCES "albums"("id"), PRIMARY KEY ("trip_id",
// "album_id")).
std::string createTableSql(const TableDef& t, Dialect d) {
  std::string s = "CREATE TABLE IF NOT EXISTS " + quote(t.name) + " (";
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ", ";
    s += columnSql(t, t.columns[i], d);
    if (t.columns[i].primaryKey) keys.push_back(quote(t.columns[i].name));
  }
  // A single key was already written inside its column, and a second PRIMARY KEY for the table
  // would be an error, so the clause is added only from two columns up.
  if (keys.size() > 1) {
    s += ", PRIMARY KEY (";
    for (std::size_t i = 0; i < keys.size(); ++i) s += (i ? ", " : "") + keys[i];
    s += ")";
  }
  return s + ")";
}

std::string indexName(std::string_view table, std::string_view column) {
  return "idx_" + std::string(table) + "_" + std::string(column);
}

// IF NOT EXISTS compares names only, so running the statements again does no harm, but an existing
// index of the same name keeps its old columns even if the description differs.
std::vector<std::string> createIndexSql(const TableDef& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) {
    if (!c.indexed) continue;
    out.push_back("CREATE INDEX IF NOT EXISTS " + indexName(t.name, c.name) + " ON " +
                  quote(t.name) + " (" + quote(c.name) + ")");
  }
  for (const auto& ix : t.indexes) {
    std::string cols;
    for (std::size_t i = 0; i < ix.columns.size(); ++i) cols += (i ? ", " : "") + quote(ix.columns[i]);
    // The explicit std::string starts the chain, because adding two character literals would not
    // compile.
    std::string s = std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                    ix.name + " ON " + quote(t.name) + " (" + cols + ")";
    // The condition is inserted as raw SQL, without quoting or escaping. The baseline indexes all
    // leave it empty.
    if (!ix.where.empty()) s += " WHERE " + ix.where;
    out.push_back(s);
  }
  return out;
}

}  // namespace wl::db
