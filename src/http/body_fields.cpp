/*
 * Reads single keys of a parsed JSON body as typed optionals, turning a value of the wrong type
 * into an HttpError 400 with the caller's message. The typed readers first go through one lookup
 * that treats a missing key and JSON null alike. The 32-bit and flag readers build on the wider
 * integer and boolean ones, so they inherit those type checks.
 */
#include "http/body_fields.hpp"

#include <cmath>
#include <limits>

#include "http/http_error.hpp"

namespace wl::http {

namespace {
const boost::json::value* present(const boost::json::object& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->value().is_null()) return nullptr;
  return &it->value();
}
// Being noreturn lets the readers end with this call and no return value.
[[noreturn]] void bad(std::string_view message) { throw http::HttpError(400, std::string(message)); }
}  // namespace

std::optional<std::string> bodyText(const boost::json::object& body, std::string_view key,
                                    std::string_view message) {
  const auto* v = present(body, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) bad(message);
  return std::string(v->get_string());
}

std::optional<double> bodyNumber(const boost::json::object& body, std::string_view key,
                                 std::string_view message) {
  const auto* v = present(body, key);
  if (!v) return std::nullopt;
  // A number too large for a double parses as infinity; it is no coordinate or amount.
  if (v->is_double()) {
    if (!std::isfinite(v->get_double())) bad(message);
    return v->get_double();
  }
  // Integers beyond 2^53 may be rounded by this conversion.
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  bad(message);
}

std::optional<long long> bodyInteger(const boost::json::object& body, std::string_view key,
                                     std::string_view message) {
  const auto* v = present(body, key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // An unsigned value is accepted up to 9223372036854775807; one more would not fit the signed
  // result. A number written as 3.0 is held as a double and refused.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    return static_cast<long long>(v->get_uint64());
  }
  bad(message);
}

std::optional<boost::json::object> bodyObject(const boost::json::object& body, std::string_view key,
                                              std::string_view message) {
  const auto* v = present(body, key);
  if (!v) return std::nullopt;
  if (!v->is_object()) bad(message);
  return v->get_object();
}

void checkLength(std::string_view key, const std::optional<std::string>& text) {
  // Counts bytes, not characters: 65536 bytes pass and 65537 are refused.
  if (text && text->size() > kMaxTextBytes) bad(std::string(key) + " is too long");
}

std::optional<bool> bodyBool(const boost::json::object& body, std::string_view key,
                             std::string_view message) {
  const auto* v = present(body, key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) throw HttpError(400, std::string(message));
  return v->get_bool();
}

bool bodyFlag(const boost::json::object& body, std::string_view key, bool fallback,
              std::string_view message) {
  // The fallback stands in for an absent or null key only; a value such as "true" in quotes still
  // throws.
  return bodyBool(body, key, message).value_or(fallback);
}

std::optional<long long> bodyInt32(const boost::json::object& body, std::string_view key,
                                   std::string_view message) {
  auto v = bodyInteger(body, key, message);
  // For example, 2147483647 passes and 2147483648 is refused, though both fit the long long
  // returned.
  if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())) {
    throw HttpError(400, std::string(message));
  }
  return v;
}

}  // namespace wl::http
