/*
 * Carries bound values to the driver and column values back into entity members. queryDirectImpl
 * converts the parameters, runs the statement and passes the rows to a callback, which can hand
 * each one to readDirect to fill the members listed by bindFields. Both choose the conversion from
 * the member or parameter type at compile time, inside std::visit.
 */
#include "model/direct_rows.hpp"

#include <string>

#include "core/time.hpp"

namespace wl::model {

void queryDirectImpl(Conn c, std::string_view sql, const Params& params,
                     void (*each)(const db::DirectRow&, void*), void* ctx) {
  std::vector<std::string> times;  // bound as their stored text; reserved: views stay put
  // Each parameter adds at most one string, so this capacity is enough; growth would move the
  // strings and leave earlier views dangling.
  times.reserve(params.size());
  std::vector<db::DirectParam> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Time>) {
            times.push_back(formatSqlTimestamp(x));
            values.emplace_back(std::string_view(times.back()));
          } else if constexpr (std::is_same_v<X, std::string>) {
            // The view points into `params`, which outlives the query call below, so no copy is
            // needed.
            values.emplace_back(std::string_view(x));
          } else {
            values.emplace_back(x);
          }
        },
        p.get());
  }
  db::directQueryImpl(c.db, c.sql, sql, values.data(), values.size(), each, ctx);
}

namespace detail {

void readDirect(const db::DirectRow& r, int first, std::string_view table, const FieldList& f) {
  checkedTable(table, f);
  for (std::size_t k = 0; k < f.size(); ++k) {
    // Columns and members pair by position: with first = 3, the member at k = 2 reads column 5.
    const int i = first + static_cast<int>(k);
    // A timestamp that does not parse becomes Time{} in a plain member and nullopt in an optional
    // one. Types not named in a branch reach the last one, which reads JSON.
    std::visit(
        [&](auto* p) {
          using P = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::string>) {
            p->assign(r.text(i));
          } else if constexpr (std::is_same_v<P, std::optional<std::string>>) {
            // NULL is tested before the text is read, which keeps it distinct from an empty
            // string.
            if (r.null(i)) p->reset();
            else *p = std::string(r.text(i));
          } else if constexpr (std::is_same_v<P, long long>) {
            *p = r.integer(i);
          } else if constexpr (std::is_same_v<P, std::optional<long long>>) {
            *p = r.null(i) ? std::nullopt : std::optional<long long>(r.integer(i));
          } else if constexpr (std::is_same_v<P, double>) {
            *p = r.real(i);
          } else if constexpr (std::is_same_v<P, std::optional<double>>) {
            *p = r.null(i) ? std::nullopt : std::optional<double>(r.real(i));
          } else if constexpr (std::is_same_v<P, bool>) {
            *p = r.boolean(i);
          } else if constexpr (std::is_same_v<P, Time>) {
            *p = parseTimestamp(r.text(i)).value_or(Time{});
          } else if constexpr (std::is_same_v<P, std::optional<Time>>) {
            *p = parseTimestamp(r.text(i));
          } else {
            *p = r.null(i) ? jsonScanNull() : jsonScanText(r.text(i));
          }
        },
        f[k]);
  }
}

}  // namespace detail
}  // namespace wl::model
