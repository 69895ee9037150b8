/*
 * Validates a tool's arguments before the tool runs, stopping at the first fault. checkArguments
 * looks for missing required fields, then hands each given value with its rule to checkValue,
 * which picks the check by the rule's type and calls itself for array items. The helpers word only
 * the complaint; an item's index and the field's name are put in front on the way out. Schemas are
 * taken to be well formed, as at() and as_object() throw when they are not.
 */
#include "mcp/schema.hpp"

#include <boost/json.hpp>
#include <cmath>
#include <string_view>

namespace wl::mcp {

namespace json = boost::json;

namespace {

// Boost.JSON stores a number as one of three kinds; all become double here, which holds whole
// numbers exactly up to 2^53.
std::optional<double> numberOf(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return std::nullopt;
}

// Both limits are inclusive: with a maximum of 90, 90 passes and 90.5 fails. They must be JSON
// numbers, since numberOf's result is dereferenced.
std::optional<std::string> checkRange(double n, const json::object& rule) {
  if (auto* lo = rule.if_contains("minimum"); lo && n < *numberOf(*lo))
    return "must be at least " + json::serialize(*lo);
  if (auto* hi = rule.if_contains("maximum"); hi && n > *numberOf(*hi))
    return "must be at most " + json::serialize(*hi);
  return std::nullopt;
}

std::optional<std::string> checkString(const json::value& v, const json::object& rule) {
  if (!v.is_string()) return "must be a string";
  // Lengths count characters as JSON Schema does: UTF-8 lead bytes only.
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a character and add nothing: "é" is C3 A9, so it counts as
  // 1.
  for (unsigned char ch : v.get_string()) chars += (ch & 0xC0) != 0x80;
  if (auto* lo = rule.if_contains("minLength"); lo && chars < lo->to_number<std::size_t>())
    return lo->to_number<std::size_t>() == 1 ? "must not be empty"
                                             : "must be at least " + json::serialize(*lo) + " characters";
  if (auto* hi = rule.if_contains("maxLength"); hi && chars > hi->to_number<std::size_t>())
    return "must be at most " + json::serialize(*hi) + " characters";
  return std::nullopt;
}

std::optional<std::string> checkValue(const json::value& v, const json::object& rule) {
  const std::string_view type = rule.at("type").as_string();
  if (type == "string") return checkString(v, rule);
  if (type == "boolean") return v.is_bool() ? std::nullopt : std::optional<std::string>("must be true or false");
  if (type == "integer") {
    const auto n = numberOf(v);
    // 2.0 passes as an integer, 2.5 does not.
    if (!n || std::floor(*n) != *n) return "must be an integer";
    return checkRange(*n, rule);
  }
  if (type == "number") {
    const auto n = numberOf(v);
    if (!n) return "must be a number";
    return checkRange(*n, rule);
  }
  if (type == "array") {
    if (!v.is_array()) return "must be an array";
    const auto& items = v.get_array();
    if (auto* hi = rule.if_contains("maxItems"); hi && items.size() > hi->to_number<std::size_t>())
      return "must hold at most " + json::serialize(*hi) + " items";
    const auto& itemRule = rule.at("items").as_object();
    // Indexes start at 0: for ["a", 5] with string items the answer is "item 1 must be a string".
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto bad = checkValue(items[i], itemRule)) return "item " + std::to_string(i) + " " + *bad;
    return std::nullopt;
  }
  // An unknown type refuses the value, so a new type in a tool's schema needs its own branch
  // above.
  return "has a type this server cannot check";
}

}  // namespace

std::optional<std::string> checkArguments(const json::object& args, const json::object& schema) {
  const auto& properties = schema.at("properties").as_object();
  if (auto* required = schema.if_contains("required"))
    for (const auto& name : required->as_array())
      if (!args.contains(name.as_string())) return std::string(name.as_string()) + ": is required";
  for (const auto& [name, value] : args) {
    const auto* rule = properties.if_contains(name);
    // Refused whatever the schema says in additionalProperties, which is not read here.
    if (!rule) return std::string(name) + ": is not an argument of this tool";
    if (auto bad = checkValue(value, rule->as_object())) return std::string(name) + ": " + *bad;
  }
  return std::nullopt;
}

}  // namespace wl::mcp
