#pragma once
// JSON text as our peers expect it. The library's own serializer writes every double in
// exponent form ("1.357727E2"); this one writes numbers the way browsers and most servers do:
// shortest round-trip digits, plain notation between 1e-6 and 1e21, integral values without a
// fraction ("135"), exponent form outside that range. Keys keep their insertion order.
#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

namespace wl {

std::string serializeJson(const boost::json::value& v);
void appendJson(std::string& out, const boost::json::value& v);
void appendJson(std::string& out, const boost::json::object& o);

// Pieces of the same text, for answers written row by row without a tree of values.
void appendJsonString(std::string& out, std::string_view s);
void appendJsonNumber(std::string& out, double d);
void appendJsonNumber(std::string& out, long long i);

}  // namespace wl
