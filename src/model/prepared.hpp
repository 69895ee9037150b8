#pragma once
// Inside the model's statement layer only (statement.cpp, and record.cpp's bulk insert): a
// prepared statement with its bound values. Includes SOCI's headers, so callers elsewhere use
// statement.hpp instead.
#include <soci/soci.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/statement.hpp"

namespace wl::model::detail {

// One bound value with storage that stays put while the statement runs.
struct Slot {
  enum Kind { Text, Int, Real } kind = Text;
  std::string s;
  long long i = 0;
  double d = 0;
  soci::indicator ind = soci::i_ok;
};

Slot toSlot(const Value& v);
std::vector<Slot> slotsOf(const Params& params);

// `sql` through the session's query stream, like every other statement of the session, so
// that the session's query transformation (a test hook, a query log) sees it, once a run.
std::string sessionQuery(Conn c, std::string_view sql);

// A prepared statement (SQL with :pN markers, as sessionQuery gave it) with its bound
// values; `slots` must not move once bound: values change in place.
struct Stmt {
  soci::statement st;
  std::vector<Slot> slots;
  Stmt(Conn c, std::string_view sql, const Params& params) : Stmt(c, sql, slotsOf(params)) {}
  Stmt(Conn c, std::string_view sql, std::vector<Slot> values) : st(c.sql), slots(std::move(values)) {
    st.alloc();
    st.prepare(std::string(sql));
    for (auto& s : slots) {
      switch (s.kind) {
        case Slot::Text: st.exchange(soci::use(s.s, s.ind)); break;
        case Slot::Int: st.exchange(soci::use(s.i, s.ind)); break;
        case Slot::Real: st.exchange(soci::use(s.d, s.ind)); break;
      }
    }
  }
};

}  // namespace wl::model::detail
