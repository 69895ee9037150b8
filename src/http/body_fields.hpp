#pragma once
// Typed reads of request-body keys. A key that is absent or JSON null reads as nullopt; a
// key of the wrong JSON type, or a text longer than the limit, is the caller's fault and
// throws http::HttpError 400 with the given message, so a bad body never reaches the
// database half-applied.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace wl::http {

// Upper bound for one free-text field of a body (names, notes, links).
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;

std::optional<std::string> bodyText(const boost::json::object& body, std::string_view key,
                                    std::string_view message = "invalid request body");
// Any finite JSON number (integers are converted); infinity (e.g. 1e400) is refused.
std::optional<double> bodyNumber(const boost::json::object& body, std::string_view key,
                                 std::string_view message = "invalid request body");
// A JSON integer (no fraction) within the 64-bit range.
std::optional<long long> bodyInteger(const boost::json::object& body, std::string_view key,
                                     std::string_view message = "invalid request body");
std::optional<boost::json::object> bodyObject(const boost::json::object& body, std::string_view key,
                                              std::string_view message = "invalid request body");

// A JSON boolean; absent or null gives nullopt (bodyFlag: `fallback`).
std::optional<bool> bodyBool(const boost::json::object& body, std::string_view key,
                             std::string_view message = "invalid request body");
bool bodyFlag(const boost::json::object& body, std::string_view key, bool fallback = false,
              std::string_view message = "invalid request body");
// A JSON integer that fits a 32-bit integer column (day numbers, orders).
std::optional<long long> bodyInt32(const boost::json::object& body, std::string_view key,
                                   std::string_view message = "invalid request body");

// Throws HttpError 400 "<key> is too long" when `text` exceeds kMaxTextBytes.
void checkLength(std::string_view key, const std::optional<std::string>& text);

}  // namespace wl::http
