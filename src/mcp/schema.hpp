#pragma once
// Checks a tool's arguments against its input schema: the small part of JSON Schema the tools
// use (an object with typed properties, `required`, no other properties; strings with
// minLength/maxLength, integers and numbers with minimum/maximum, booleans, arrays of strings
// with maxItems). Plain functions, safe from any thread.
#include <boost/json/object.hpp>
#include <optional>
#include <string>

namespace wl::mcp {

// nullopt when `args` satisfies `schema`; else what is wrong, naming the field first
// ("day_number: must be an integer").
std::optional<std::string> checkArguments(const boost::json::object& args,
                                          const boost::json::object& schema);

}  // namespace wl::mcp
