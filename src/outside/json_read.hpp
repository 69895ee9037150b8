#pragma once
// Reading fields of a decoded answer from an outside service, leniently about absence and
// strictly about kind: a missing or null field reads as empty/zero, a field of the wrong kind
// throws DecodeError (the answer is not what the service documents). Pure; any thread.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wl::outside::json_read {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses `text`; DecodeError when it is not JSON.
boost::json::value parse(std::string_view text);

// The value as an object / array; DecodeError when it is another kind.
const boost::json::object& asObject(const boost::json::value& v, std::string_view what);
const boost::json::array& asArray(const boost::json::value& v, std::string_view what);

// Field readers; nullptr / "" / 0 when the field is missing or null.
const boost::json::object* object(const boost::json::object& o, std::string_view key);
const boost::json::array* array(const boost::json::object& o, std::string_view key);
std::string text(const boost::json::object& o, std::string_view key);
double number(const boost::json::object& o, std::string_view key);
long long integer(const boost::json::object& o, std::string_view key);
bool boolean(const boost::json::object& o, std::string_view key);

}  // namespace wl::outside::json_read
