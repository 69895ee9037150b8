#pragma once
// List answers written as text, row by row, so no tree of rows is built first.
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.hpp"
#include "http/response.hpp"
#include "model/record_text.hpp"

namespace wl::handler {

// Bytes a typical row takes, to size an answer's buffer once.
inline constexpr std::size_t kRowBytes = 512;

// A page of a list, {"data":[…],"limit":…,"page":…,"total":…}: `writeRows` appends the data
// array to the answer.
template <class WriteRows>
http::Response pageAnswer(long long limit, long long page, long long total, WriteRows&& writeRows) {
  std::string out = "{\"data\":";
  std::forward<WriteRows>(writeRows)(out);
  out += ",\"limit\":";
  appendJsonNumber(out, limit);
  out += ",\"page\":";
  appendJsonNumber(out, page);
  out += ",\"total\":";
  appendJsonNumber(out, total);
  out += '}';
  return http::Response::bytes(200, "application/json", std::move(out));
}

// The rows' JSON forms as an array (model::appendJson; an overload for X is found by its
// namespace).
template <class X>
http::Response jsonListAnswer(const std::vector<X>& rows) {
  std::string out;
  out.reserve(rows.size() * kRowBytes + 2);
  model::appendJson(out, rows);
  return http::Response::bytes(200, "application/json", std::move(out));
}

}  // namespace wl::handler
