#pragma once
// Calls to the maker's hub. Every call is JSON over HTTP to the hub base address followed by a
// path, through the one outgoing HTTP client, with a 10-second time-out for the whole exchange.
// The callers (identity binding, owner offer, tunnel provisioning, update check) decide what a
// status means; this file only knows where the hub is and how a call is made.
// Safe from any thread.
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "core/config.hpp"
#include "outside/http_client.hpp"

namespace wl::db {
class Database;
}

namespace wl::hub {

inline constexpr std::chrono::milliseconds kCallTimeout{10000};

// The hub base address: the configured HUB_URL, else the stored identity_bind_url; "" when
// neither is set. `db` may be null.
std::string BaseURL(db::Database* db, const Config& cfg);

struct Call {
  std::string method = "POST";
  std::string path;        // e.g. "/api/device-auth/start"
  std::string jsonBody;    // sent with Content-Type application/json when non-empty
  std::string bearer;      // sent as "Authorization: Bearer <bearer>" when non-empty
  std::chrono::milliseconds timeout = kCallTimeout;
  std::function<bool()> cancelled;  // polled during the call; true aborts it
};

// Performs `call` against `baseURL` on the calling thread and returns any HTTP answer.
// Transport failures, the time-out and cancellation throw outside::Error.
outside::Response call(const std::string& baseURL, const Call& call);

// The answer's body as a JSON object; throws std::runtime_error "decode response: …" when it
// is not one.
boost::json::object decodeObject(const std::string& body);
// A text member: "" when absent or null; throws std::runtime_error when it has another type.
std::string textField(const boost::json::object& o, const char* key);
// An integer member: 0 when absent or null; throws std::runtime_error when it is not an
// integral number.
long long intField(const boost::json::object& o, const char* key);

}  // namespace wl::hub
