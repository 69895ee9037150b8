#pragma once
// The JSON form of entities (toJson in record.hpp) written straight as text: byte for byte what
// serializeJson(toJson(x)) gives, without building the tree first. For long lists.
#include <string>
#include <string_view>
#include <vector>

#include "model/record.hpp"

namespace wl::model {

namespace detail {
void appendJson(std::string& out, std::string_view table, const FieldList& f);
}  // namespace detail

template <class X>
void appendJson(std::string& out, const X& x) {
  detail::appendJson(out, X::kTable, bindFields(const_cast<X&>(x)));
}

template <class X>
void appendJson(std::string& out, const std::vector<X>& xs) {
  out += '[';
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ',';
    appendJson(out, xs[i]);
  }
  out += ']';
}

}  // namespace wl::model
