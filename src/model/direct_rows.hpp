#pragma once
// The hot reads' way to the driver: statement.hpp's bound values and record.hpp's entities,
// read through db::directQuery (each column as the driver's bytes, the statement kept per
// connection) instead of SOCI's rows. Values read as record.hpp's read<X> reads them. For
// the few reads whose rows dominate their answer's cost; everything else stays on SOCI.
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/direct_query.hpp"
#include "model/record.hpp"

namespace wl::model {

void queryDirectImpl(Conn c, std::string_view sql, const Params& params,
                     void (*each)(const db::DirectRow&, void*), void* ctx);

// Runs `sql` ('?' markers) with `params` and calls each(const db::DirectRow&) for every row.
template <class F>
void queryDirect(Conn c, std::string_view sql, const Params& params, F&& each) {
  using Fn = std::remove_reference_t<F>;
  queryDirectImpl(
      c, sql, params, [](const db::DirectRow& r, void* ctx) { (*static_cast<Fn*>(ctx))(r); },
      const_cast<void*>(static_cast<const void*>(&each)));
}

namespace detail {
void readDirect(const db::DirectRow& r, int first, std::string_view table, const FieldList& f);
// select() through queryDirect; defined beside it in record.cpp.
void selectDirect(Conn c, std::string_view table, const Query& q, void (*each)(const db::DirectRow&, void*),
                  void* ctx);
}  // namespace detail

// What select<X> gives, read through the driver.
template <class X>
std::vector<X> selectDirect(Conn c, const Query& q = {}) {
  std::vector<X> out;
  detail::selectDirect(
      c, X::kTable, q,
      [](const db::DirectRow& r, void* ctx) {
        X x;
        detail::readDirect(r, 0, X::kTable, bindFields(x));
        static_cast<std::vector<X>*>(ctx)->push_back(std::move(x));
      },
      &out);
  return out;
}

}  // namespace wl::model
