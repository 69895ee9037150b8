#pragma once
// The framework-neutral request a handler sees. Owned by the connection for the duration of
// one request; handlers may keep nothing from it beyond the call. Single-threaded use.
#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/identity.hpp"

namespace wl::http {

class Request {
 public:
  std::string method;  // upper case, e.g. "GET"
  std::string target;  // raw request target, path plus query
  std::string path;    // percent-decoded path without the query
  std::string body;
  std::string clientIp;  // TCP peer address, no port
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::vector<std::pair<std::string, std::string>> params;   // route :params, decoded
  Identity identity;
  // Headers that middleware wants on whatever answer this request gets, including an error
  // rendered by the error handler (e.g. CORS, Retry-After). The handler's own headers of the
  // same name win.
  std::vector<std::pair<std::string, std::string>> responseHeaders;

  // Case-insensitive header lookup; empty when absent.
  std::string_view header(std::string_view name) const;
  // Route parameter by name (without the colon); empty when absent.
  std::string param(std::string_view name) const;
  // Decoded query parameter; nullopt when absent. `queryOr` gives `fallback` when absent.
  std::optional<std::string> query(std::string_view name) const;
  std::string queryOr(std::string_view name, std::string_view fallback = {}) const;
  // Value of a cookie from the Cookie header; empty when absent.
  std::string cookie(std::string_view name) const;

  // Parses the body as JSON. Throws HttpError(400, message) when it is not valid JSON or
  // (for jsonObject) not an object.
  boost::json::value json(std::string_view message = "invalid request body") const;
  boost::json::object jsonObject(std::string_view message = "invalid request body") const;

 private:
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
};

}  // namespace wl::http
