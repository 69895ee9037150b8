/*
 * Turns untrusted JSON text into a Boost.JSON value and reads typed fields from it, with every
 * mismatch ending in DecodeError. A caller parses first, takes the root through asObject or
 * asArray, then reads fields by key. The readers share one lookup that folds missing and null into
 * one case, and one thrower that names the field. References and pointers handed back point into
 * the parsed value, so that value must outlive them.
 */
#include "outside/json_read.hpp"

#include <boost/json/parse.hpp>
#include <cmath>

namespace wl::outside::json_read {
namespace {

const boost::json::value* field(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// Being noreturn lets number() and integer() end in this call without a return value after it.
[[noreturn]] void wrongKind(std::string_view key, std::string_view want) {
  throw DecodeError("field \"" + std::string(key) + "\": expected " + std::string(want));
}

}  // namespace

boost::json::value parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) throw DecodeError("invalid JSON: " + ec.message());
  return v;
}

const boost::json::object& asObject(const boost::json::value& v, std::string_view what) {
  if (!v.is_object()) wrongKind(what, "an object");
  return v.get_object();
}

const boost::json::array& asArray(const boost::json::value& v, std::string_view what) {
  if (!v.is_array()) wrongKind(what, "an array");
  return v.get_array();
}

const boost::json::object* object(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return nullptr;
  return &asObject(*v, key);
}

const boost::json::array* array(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return nullptr;
  return &asArray(*v, key);
}

std::string text(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return {};
  if (!v->is_string()) wrongKind(key, "a string");
  return std::string(v->get_string());
}

double number(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return 0;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  wrongKind(key, "a number");
}

long long integer(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<long long>(v->get_uint64());
  }
  // The 9e18 bound stays below 2^63 (about 9.22e18), so the cast cannot overflow.
  if (v->is_double() && std::trunc(v->get_double()) == v->get_double() && std::fabs(v->get_double()) < 9e18) {
    return static_cast<long long>(v->get_double());
  }
  wrongKind(key, "an integer");
}

bool boolean(const boost::json::object& o, std::string_view key) {
  const auto* v = field(o, key);
  if (!v) return false;
  if (!v->is_bool()) wrongKind(key, "a boolean");
  return v->get_bool();
}

}  // namespace wl::outside::json_read
