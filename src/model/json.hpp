#pragma once
// The JSON column type: a map from text keys to JSON values, stored as JSON text (jsonb on
// PostgreSQL). An empty map is what a NULL column reads as; writing never stores NULL.
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace wl::model {

using JSON = boost::json::object;

// The stored text: "{}" for an absent (null) map, else the map's JSON encoding.
std::string jsonValue(const JSON* map);
inline std::string jsonValue(const JSON& map) { return jsonValue(&map); }

// Reads a stored value. A NULL column yields an empty map; text is parsed as JSON and must
// hold an object (std::runtime_error "invalid JSON value: …" otherwise).
JSON jsonScanNull();
JSON jsonScanText(std::string_view text);
// A column value of any other kind: throws std::runtime_error("unsupported type for JSON scan").
[[noreturn]] void jsonScanUnsupported();

}  // namespace wl::model
