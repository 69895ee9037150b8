/*
 * Builds and runs the SQL for entity tables from two parallel lists, the schema's column
 * definitions and the record's field pointers, which are matched by position. Inserts first
 * complete the record in place (id, times, defaults) and then turn its fields into bound values,
 * so row and record agree. Reads go the other way: columns() fixes the SELECT order and read()
 * fills the fields in that same order. update() and deleteByID() turn away ids that cannot be a
 * key before any SQL runs, and leave soft-deleted rows alone.
 */
#include "model/record.hpp"

#include <soci/soci.h>

#include <memory>
#include <stdexcept>

#include "core/crypto.hpp"
#include "model/direct_rows.hpp"
#include "model/id.hpp"
#include "model/prepared.hpp"

namespace wl::model {

namespace {

using db::ColType;
using db::ColumnDef;
using db::TableDef;

std::string quote(std::string_view n) { return "\"" + std::string(n) + "\""; }

// Assigns a declared default (its value text) to a field holding its zero value.
void assignDefault(const FieldRef& f, const std::string& v) {
  // The field's C++ type, not the column's, decides how the text is parsed. Time fields have no
  // branch, so a default declared for one is ignored here.
  std::visit(
      [&](auto* p) {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, std::optional<std::string>>) *p = v;
        else if constexpr (std::is_same_v<P, long long> || std::is_same_v<P, std::optional<long long>>) *p = std::stoll(v);
        else if constexpr (std::is_same_v<P, double> || std::is_same_v<P, std::optional<double>>) *p = std::stod(v);
        else if constexpr (std::is_same_v<P, bool>) *p = v == "true";
        else if constexpr (std::is_same_v<P, JSON>) *p = jsonScanText(v);
      },
      f);
}

// Fields of any other type are left untouched, without an error.
void setTime(const FieldRef& f, Time t) {
  if (auto p = std::get_if<Time*>(&f)) **p = t;
  else if (auto q = std::get_if<std::optional<Time>*>(&f)) **q = t;
}

Value toValue(const ColumnDef& col, const FieldRef& f) {
  Value v = std::visit(
      [](auto* p) -> Value {
        using P = std::remove_pointer_t<decltype(p)>;
        // The pointer goes to the overload that takes one; as it is never null here, an empty map
        // is stored as "{}".
        if constexpr (std::is_same_v<P, JSON>) return Value(jsonValue(p));
        else return Value(*p);
      },
      f);
  // '' is no uuid: PostgreSQL refuses it, so an unset reference is stored as NULL.
  if (col.type == ColType::Uuid) {
    if (auto s = std::get_if<std::string>(&v.get()); s && s->empty()) return Value(nullptr);
  }
  return v;
}

std::string where(const TableDef& t, const Query& q) {
  std::string w;
  if (t.softDeleted() && !q.withDeleted) w = "deleted_at IS NULL";
  // The parentheses keep an OR in the caller's condition from escaping the soft-delete filter: "a
  // = ? OR b = ?" becomes "deleted_at IS NULL AND (a = ? OR b = ?)".
  if (!q.where.empty()) w += (w.empty() ? "(" : " AND (") + q.where + ")";
  std::string s = w.empty() ? "" : " WHERE " + w;
  if (!q.tail.empty()) s += " " + q.tail;
  return s;
}

// Guards the operations that take one id: a table without a single key column raises logic_error
// instead of yielding a null pointer.
const ColumnDef& singleKey(const TableDef& t) {
  const ColumnDef* pk = t.primaryKey();
  if (!pk) throw std::logic_error(t.name + " has no single primary key");
  return *pk;
}

}  // namespace


namespace detail {

const TableDef& checkedTable(std::string_view table, const FieldList& f) {
  const TableDef& t = db::table(table);
  // Only the number of fields is compared. Two fields swapped in bindFields pass this check and
  // would be written to each other's columns, so the order there must follow the schema.
  if (t.columns.size() != f.size())
    throw std::logic_error("field list of " + t.name + " does not match its columns");
  return t;
}

// An optional holding "" or 0 counts as zero just like an absent one. On insert, an explicit 0 or
// false is therefore replaced when the column declares another default.
bool isZero(const FieldRef& f) {
  return std::visit(
      [](auto* p) -> bool {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) return p->empty();
        else if constexpr (std::is_same_v<P, std::optional<std::string>>) return !*p || (*p)->empty();
        else if constexpr (std::is_same_v<P, long long>) return *p == 0;
        else if constexpr (std::is_same_v<P, std::optional<long long>>) return !*p || **p == 0;
        else if constexpr (std::is_same_v<P, double>) return *p == 0;
        else if constexpr (std::is_same_v<P, std::optional<double>>) return !*p || **p == 0;
        else if constexpr (std::is_same_v<P, bool>) return !*p;
        else if constexpr (std::is_same_v<P, Time>) return *p == Time{};
        else if constexpr (std::is_same_v<P, std::optional<Time>>) return !*p;
        else return p->empty();  // JSON
      },
      f);
}

namespace {

// The insert conventions (id, times, defaults) applied to the record; its column values.
Params insertValues(const TableDef& t, const FieldList& f, Time now) {
  const ColumnDef* pk = t.primaryKey();
  Params params;
  params.reserve(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    // Compares addresses, since the key pointer refers to an element of this same column list.
    // With no single primary key it is null, nothing matches, and no id is generated.
    if (&col == pk && col.type == ColType::Uuid) {
      if (auto id = std::get_if<std::string*>(&f[i])) assignID(**id);
    }
    // A time the caller has already set is kept, which lets records be inserted with their
    // original dates.
    if ((col.name == "created_at" || col.name == "updated_at") && isZero(f[i])) setTime(f[i], now);
    if (col.defaultValue && isZero(f[i])) assignDefault(f[i], *col.defaultValue);
    // Taken only after the steps above have changed the field, so the bound value is the one the
    // record now holds.
    params.push_back(toValue(col, f[i]));
  }
  return params;
}

// "INSERT INTO t (columns) VALUES (?, …), …" for `rows` rows.
std::string insertSql(const TableDef& t, std::size_t rows) {
  // For columns a and b and two rows the result ends in ("a", "b") VALUES (?, ?), (?, ?). Values
  // must then be bound row by row, in column order.
  std::string cols, row;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    cols += (i ? ", " : "") + quote(t.columns[i].name);
    row += i ? ", ?" : "(?";
  }
  row += ")";
  std::string sql = "INSERT INTO " + quote(t.name) + " (" + cols + ") VALUES ";
  sql.reserve(sql.size() + rows * (row.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + row;
  return sql;
}

// The kind a column's values are bound as, NULL included: a statement reused for other rows
// keeps its bindings.
Slot::Kind columnKind(const FieldRef& f) {
  // The field's type is used because a NULL value says nothing about its column. If the first row
  // of a batch has no rating and a later one does, both still bind as the same kind.
  return std::visit(
      [](auto* p) {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, long long> || std::is_same_v<P, std::optional<long long>> ||
                      std::is_same_v<P, bool>) {
          return Slot::Int;
        } else if constexpr (std::is_same_v<P, double> || std::is_same_v<P, std::optional<double>>) {
          return Slot::Real;
        } else {
          return Slot::Text;
        }
      },
      f);
}

// Bound values per statement of insertAll: under every database's limit on parameters.
constexpr std::size_t kMaxInsertValues = 999;

}  // namespace

void insert(Conn c, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  exec(c, insertSql(t, 1), insertValues(t, f, c.db.clock().now()));
}

void insertAll(Conn c, std::string_view table, const std::vector<FieldList>& rows) {
  if (rows.empty()) return;
  const TableDef& t = db::table(table);
  const std::size_t cols = t.columns.size();
  // Whole rows only: 14 columns give 999 / 14 = 71 rows, or 994 values, so 200 rows run as batches
  // of 71, 71 and 58. A table wider than the limit still gets one row per statement.
  const std::size_t perStatement = std::max<std::size_t>(1, kMaxInsertValues / cols);
  // Read once, so all rows stamped by this call share the same time, whichever batch they fall in.
  const Time now = c.db.clock().now();
  // At most two statements: one for full batches, one for the rest.
  std::unique_ptr<Stmt> full;
  std::string fullSql;
  for (std::size_t from = 0; from < rows.size(); from += perStatement) {
    const std::size_t n = std::min(perStatement, rows.size() - from);
    std::vector<Slot> slots;
    slots.reserve(n * cols);
    for (std::size_t r = from; r < from + n; ++r) {
      // Called for its exception: the loop below indexes the row's fields by column number and
      // needs the counts to agree.
      checkedTable(table, rows[r]);
      const Params values = insertValues(t, rows[r], now);
      for (std::size_t i = 0; i < cols; ++i) {
        slots.push_back(toSlot(values[i]));
        slots.back().kind = columnKind(rows[r][i]);
      }
    }
    if (n == perStatement && full) {
      // The statement is bound to these slot objects, so their contents are replaced one by one.
      // Swapping in the new vector would leave the bindings pointing at the old storage.
      for (std::size_t i = 0; i < slots.size(); ++i) full->slots[i] = std::move(slots[i]);
      c.sql.log_query(fullSql);  // watchers of the connection see every execution
      full->st.execute(true);
      continue;
    }
    const std::string sql = sessionQuery(c, bindMarkers(insertSql(t, n)));
    auto stmt = std::make_unique<Stmt>(c, sql, std::move(slots));
    stmt->st.define_and_bind();
    stmt->st.execute(true);
    // Keeps the first full batch's statement for reuse; only the pointer moves, so the bound slots
    // stay where they are. A shorter last batch is dropped after its single run.
    if (n == perStatement) full = std::move(stmt), fullSql = sql;
  }
}

void save(Conn c, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  std::string set, cond;
  // Keys are collected apart because their placeholders come last, in WHERE, wherever the key
  // columns stand in the table. Composite keys are joined with AND.
  Params params, keys;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    if (col.name == "updated_at") setTime(f[i], c.db.clock().now());
    if (col.primaryKey) {
      cond += (cond.empty() ? "" : " AND ") + quote(col.name) + " = ?";
      keys.push_back(toValue(col, f[i]));
      continue;
    }
    set += (set.empty() ? "" : ", ") + quote(col.name) + " = ?";
    params.push_back(toValue(col, f[i]));
  }
  for (auto& k : keys) params.push_back(std::move(k));
  // Matches on the key alone, so a soft-deleted record is written too, and the number of rows
  // changed is not reported.
  exec(c, "UPDATE " + quote(t.name) + " SET " + set + " WHERE " + cond, params);
}

void read(const soci::row& r, std::size_t first, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  for (std::size_t k = 0; k < f.size(); ++k) {
    // The offset lets one joined row hold several entities: with first = 20, field 2 is read from
    // column 22.
    const std::size_t i = first + k;
    const ColumnDef& col = t.columns[k];
    // A NULL timestamp becomes Time{} in a plain field and stays absent in an optional one.
    std::visit(
        [&](auto* p) {
          using P = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::string>) *p = getText(r, i);
          else if constexpr (std::is_same_v<P, std::optional<std::string>>) *p = getOptText(r, i);
          else if constexpr (std::is_same_v<P, long long>) *p = getInt(r, i);
          else if constexpr (std::is_same_v<P, std::optional<long long>>) *p = getOptInt(r, i);
          else if constexpr (std::is_same_v<P, double>) *p = getReal(r, i);
          else if constexpr (std::is_same_v<P, std::optional<double>>) *p = getOptReal(r, i);
          else if constexpr (std::is_same_v<P, bool>) *p = getBool(r, i);
          else if constexpr (std::is_same_v<P, Time>) *p = getTime(r, i).value_or(Time{});
          else if constexpr (std::is_same_v<P, std::optional<Time>>) *p = getTime(r, i);
          else *p = getJSON(r, i);
        },
        f[k]);
    (void)col;
  }
}

std::string columns(const db::Database& db, std::string_view table, std::string_view alias) {
  const TableDef& t = db::table(table);
  std::string prefix = alias.empty() ? "" : std::string(alias) + ".";
  std::string s;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    // The alias goes in as given and only the name is quoted, as in t."id".
    std::string name = prefix + quote(t.columns[i].name);
    if (i) s += ", ";
    s += t.columns[i].type == ColType::Timestamp ? db.ts(name) : name;
  }
  return s;
}

void select(Conn c, std::string_view table, const Query& q, void (*each)(const soci::row&, void*),
            void* ctx) {
  const TableDef& t = db::table(table);
  // Selecting through columns() is what lets the callback decode the row by position with read().
  queryRowsImpl(c, "SELECT " + columns(c.db, table, {}) + " FROM " + quote(t.name) + where(t, q),
                q.params, each, ctx);
}

void selectDirect(Conn c, std::string_view table, const Query& q, void (*each)(const db::DirectRow&, void*),
                  void* ctx) {
  const TableDef& t = db::table(table);
  // Same text and parameters as select(); only the row type handed to the callback differs.
  queryDirectImpl(c, "SELECT " + columns(c.db, table, {}) + " FROM " + quote(t.name) + where(t, q), q.params,
                  each, ctx);
}

long long count(Conn c, std::string_view table, const Query& q) {
  const TableDef& t = db::table(table);
  long long n = 0;
  // The tail applies to the single result row, not to the rows counted: with 12 matches, "LIMIT 5"
  // still gives 12.
  queryRows(c, "SELECT COUNT(*) FROM " + quote(t.name) + where(t, q), q.params,
            [&](const soci::row& r) { n = getInt(r, 0); });
  return n;
}

bool possibleKey(std::string_view table, std::string_view id) {
  const ColumnDef& pk = singleKey(db::table(table));
  return pk.type != ColType::Uuid || crypto::isUuid(id);
}

long long update(Conn c, std::string_view table, std::string_view id, const Changes& changes) {
  const TableDef& t = db::table(table);
  const ColumnDef& pk = singleKey(t);
  if (!possibleKey(table, id)) return 0;
  std::string set;
  Params params;
  bool touched = false;
  for (const auto& [name, value] : changes) {
    const ColumnDef* col = t.column(name);
    // Names are placed in the SQL text, unlike values, so one that is not in the schema must stop
    // here.
    if (!col) throw std::logic_error("unknown column " + t.name + "." + name);
    if (name == "updated_at") touched = true;
    set += (set.empty() ? "" : ", ") + quote(name) + " = ?";
    const auto* s = std::get_if<std::string>(&value.get());
    params.push_back(col->type == ColType::Uuid && s && s->empty() ? Value(nullptr) : value);
  }
  // With empty changes this still leaves one assignment, so the call just refreshes updated_at; a
  // table without that column returns 0 below.
  if (!touched && t.has("updated_at")) {
    set += (set.empty() ? "" : ", ") + quote("updated_at") + " = ?";
    params.push_back(c.db.clock().now());
  }
  if (set.empty()) return 0;
  // Bound last because the key's placeholder follows those of SET.
  params.push_back(std::string(id));
  std::string sql = "UPDATE " + quote(t.name) + " SET " + set + " WHERE " + quote(pk.name) + " = ?";
  if (t.softDeleted()) sql += " AND deleted_at IS NULL";
  return exec(c, sql, params);
}

long long deleteByID(Conn c, std::string_view table, std::string_view id) {
  const TableDef& t = db::table(table);
  const ColumnDef& pk = singleKey(t);
  if (!possibleKey(table, id)) return 0;
  if (t.softDeleted()) {
    // The deleted_at condition makes a repeated delete return 0 and keep the time of the first
    // one.
    return exec(c,
                "UPDATE " + quote(t.name) + " SET deleted_at = ? WHERE " + quote(pk.name) +
                    " = ? AND deleted_at IS NULL",
                {c.db.clock().now(), std::string(id)});
  }
  return exec(c, "DELETE FROM " + quote(t.name) + " WHERE " + quote(pk.name) + " = ?",
              {std::string(id)});
}

}  // namespace detail

}  // namespace wl::model
