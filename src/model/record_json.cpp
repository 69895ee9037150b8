// The JSON forms of records: the tree (toJson, record.hpp) and the text (record_text.hpp).
#include "model/record_text.hpp"

#include <boost/json.hpp>

#include "core/json_text.hpp"
#include "model/record.hpp"

namespace wl::model::detail {

namespace {

using db::ColumnDef;
using db::JsonRule;
using db::TableDef;

// The JSON form's members in order: calls put(name, field) for every column it shows. The
// tree (toJson) and the text (appendJson) are both made from this one walk.
template <class Put>
void eachJsonMember(std::string_view table, const FieldList& f, Put&& put) {
  // Pairs field i with column i by position, so each bindFields must list its members in the order
  // of the table's columns.
  const TableDef& t = checkedTable(table, f);
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    if (col.json == JsonRule::Never) continue;
    // Drops the member altogether. A column with any other rule is shown even when zero, so an
    // empty optional there comes out as null.
    if (col.json == JsonRule::IfSet && isZero(f[i])) continue;
    put(col.name, f[i]);
  }
}

// True for the field types that can be empty. Both visitors below use it to choose between one
// dereference (a plain field) and two (the pointer, then the optional); an optional type left out
// here would be treated as plain.
template <class P>
constexpr bool kOptional = std::is_same_v<P, std::optional<std::string>> ||
                           std::is_same_v<P, std::optional<long long>> ||
                           std::is_same_v<P, std::optional<double>> ||
                           std::is_same_v<P, std::optional<Time>>;

}  // namespace

boost::json::object toJson(std::string_view table, const FieldList& f) {
  boost::json::object o;
  eachJsonMember(table, f, [&](const std::string& name, const FieldRef& field) {
    boost::json::value v = std::visit(
        [](auto* p) -> boost::json::value {
          using P = std::remove_pointer_t<decltype(p)>;
          // The first * reaches the optional, the second its value.
          if constexpr (kOptional<P>) {
            if (!*p) return nullptr;
            if constexpr (std::is_same_v<P, std::optional<Time>>) return boost::json::value(formatRFC3339(**p));
            else return boost::json::value(**p);
          } else if constexpr (std::is_same_v<P, Time>) return boost::json::value(formatRFC3339(*p));
          else return boost::json::value(*p);
        },
        field);
    o.emplace(name, std::move(v));
  });
  return o;
}

// Appends to `out` and keeps what it already holds, so a list can be built in one string.
void appendJson(std::string& out, std::string_view table, const FieldList& f) {
  out += '{';
  bool first = true;
  eachJsonMember(table, f, [&](const std::string& name, const FieldRef& field) {
    // A flag, not the column index, decides the comma, because the walk may skip columns: if
    // column 0 is hidden, column 1 is the first member and must not start with ",".
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
    std::visit(
        [&](auto* p) {
          using P = std::remove_pointer_t<decltype(p)>;
          const auto put = [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Times and strings need quoting and bool needs its words, so these are picked out
            // first; what is left goes out as a number.
            if constexpr (std::is_same_v<V, Time>) appendJsonString(out, formatRFC3339(v));
            else if constexpr (std::is_same_v<V, std::string>) appendJsonString(out, v);
            else if constexpr (std::is_same_v<V, JSON>) wl::appendJson(out, v);
            else if constexpr (std::is_same_v<V, bool>) out += v ? "true" : "false";
            else appendJsonNumber(out, v);
          };
          if constexpr (kOptional<P>) {
            if (*p) put(**p);
            else out += "null";
          } else {
            put(*p);
          }
        },
        field);
  });
  out += '}';
}

}  // namespace wl::model::detail
