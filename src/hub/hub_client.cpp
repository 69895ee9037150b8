/*
 * Turns a Call into one outgoing HTTP request and reads the JSON that comes back. Callers check
 * the status themselves, then pass the body through decodeObject and pick members with textField
 * and intField, whose exceptions share the "decode response: " prefix.
 */
#include "hub/hub_client.hpp"

#include <boost/json/parse.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "db/settings.hpp"

namespace wl::hub {

std::string BaseURL(db::Database* db, const Config& cfg) {
  return db::ResolveSetting(db, "identity_bind_url", cfg.HubURL);
}

outside::Response call(const std::string& baseURL, const Call& c) {
  outside::Request req;
  req.service = "hub";
  req.method = c.method;
  req.url = baseURL + c.path;
  if (!c.jsonBody.empty()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = c.jsonBody;
  }
  if (!c.bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + c.bearer);
  req.timeout = c.timeout;
  // A connect limit longer than the whole call would be pointless, so a short timeout lowers it as
  // well.
  req.connectTimeout = std::min(req.connectTimeout, c.timeout);
  req.maxBodyBytes = 1 << 20;  // every hub answer is a small JSON object
  req.cancelled = c.cancelled;
  return outside::fetch(req);
}

boost::json::object decodeObject(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  // The error_code overload keeps parse errors out of Boost's own exceptions, so callers see one
  // message form.
  if (ec) throw std::runtime_error("decode response: " + ec.message());
  if (!v.is_object()) throw std::runtime_error("decode response: not a JSON object");
  return std::move(v.as_object());
}

std::string textField(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw std::runtime_error(std::string("decode response: ") + key + " is not a string");
  return std::string(v->as_string());
}

long long intField(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return 0;
  if (v->is_int64()) return v->as_int64();
  // Larger unsigned values would not fit the signed result and fall through to the throw.
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<long long>(v->as_uint64());
  if (v->is_double()) {
    const double d = v->as_double();
    // Below 9e15 a double still holds each integer exactly, so 5.0 gives 5 while 5.5 throws; NaN
    // fails the first comparison.
    if (std::fabs(d) < 9e15 && std::floor(d) == d) return static_cast<long long>(d);
  }
  throw std::runtime_error(std::string("decode response: ") + key + " is not an integer");
}

}  // namespace wl::hub
