/*
 * Converts JSON maps to and from their stored text, turning parse errors and non-object values
 * into exceptions.
 */
#include "model/json.hpp"

#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace wl::model {

std::string jsonValue(const JSON* map) {
  if (!map) return "{}";
  return boost::json::serialize(*map);
}

JSON jsonScanNull() { return {}; }

JSON jsonScanText(std::string_view text) {
  // Empty text and a JSON null both give an empty map, so callers see no difference from a NULL
  // column.
  if (text.empty()) return {};
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) throw std::runtime_error("invalid JSON value: " + ec.message());
  if (v.is_null()) return {};
  if (!v.is_object()) throw std::runtime_error("invalid JSON value: not an object");
  return std::move(v.as_object());
}

void jsonScanUnsupported() { throw std::runtime_error("unsupported type for JSON scan"); }

}  // namespace wl::model
