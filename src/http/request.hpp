#pragma once
// The framework-neutral request a handler sees. Owned by the connection for the duration of
// one request; handlers may keep nothing from it beyond the call (a Body copy excepted).
// Single-threaded use.
//
// The server hands a request to the router with its headers only. The body is read when the
// router has matched a route and the route's middleware and guards have let the request
// through (readBody), so a refused request never costs more than its headers.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/body.hpp"
#include "http/identity.hpp"

namespace wl::http {

class SharedRender;  // http/response.hpp

// The answer (400) to text holding U+0000 in a JSON body, a query parameter or a form field:
// PostgreSQL cannot store it and would cut the text there.
inline constexpr std::string_view kNulText = "text must not contain NUL characters";

class Request {
 public:
  std::string method;  // upper case, e.g. "GET"
  std::string target;  // raw request target, path plus query
  std::string path;    // percent-decoded path without the query
  Body body;  // empty until readBody(); small bodies in memory, large ones in a file
  // The client's address, no port: the TCP peer's, or for a connection from the tunnel the
  // visitor's as the tunnel server named it ("unknown" when it named none).
  std::string clientIp;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::vector<std::pair<std::string, std::string>> params;   // route :params, decoded
  // The matched route's pattern as registered ("/api/trips/:id"); empty until one matched.
  // Points into the router, which outlives every request.
  std::string_view route;
  Identity identity;
  // Headers that middleware wants on whatever answer this request gets, including an error
  // rendered by the error handler (e.g. CORS, Retry-After). The handler's own headers of the
  // same name win.
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  // The render of this request's answer that it waited for (Response::awaiting), when it is
  // handled again after it.
  std::shared_ptr<SharedRender> awaited;

  // Case-insensitive header lookup; empty when absent.
  std::string_view header(std::string_view name) const;
  // Route parameter by name (without the colon); empty when absent.
  std::string param(std::string_view name) const;
  // Decoded query parameter; nullopt when absent. `queryOr` gives `fallback` when absent.
  // Throws HttpError(400, kNulText) when the value holds U+0000.
  std::optional<std::string> query(std::string_view name) const;
  std::string queryOr(std::string_view name, std::string_view fallback = {}) const;
  // Value of a cookie from the Cookie header; empty when absent.
  std::string cookie(std::string_view name) const;

  // Parses the body as JSON (nesting and memory bounded, see json_body.hpp). Throws
  // HttpError(400, message) when it is not valid JSON, nests too deep or (for jsonObject) is
  // not an object, HttpError(400, kNulText) when a string or key holds U+0000, and
  // HttpError(413) when parsing it would take too much memory:
  // `maxMemory` bytes, or when 0 the default bound, sized for kJsonBodyLimit bodies (a route
  // with a larger body limit passes its own).
  boost::json::value json(std::string_view message = "invalid request body",
                          std::size_t maxMemory = 0) const;
  boost::json::object jsonObject(std::string_view message = "invalid request body",
                                 std::size_t maxMemory = 0) const;

  // Reads the body through the server's reader, at most `limit` bytes; the first call reads,
  // later ones do nothing. Without a reader (a request built in memory) it only checks the
  // size of `body`. Throws HttpError 413 "request entity too large" when the body is larger
  // than `limit` (judged from Content-Length before any of it is read), 408 when it arrives
  // too slowly, 400 when it is malformed or cut off.
  void readBody(std::uint64_t limit);
  // Set by the server for a request that announces a body.
  void setBodyReader(std::function<Body(std::uint64_t limit)> reader) { bodyReader_ = std::move(reader); }

  // Whether the client has closed its side of the connection, asked now without waiting (a
  // client that only stopped sending counts as gone); false when the request has no
  // connection. For long work that nobody would be left to receive.
  bool clientGone() const { return clientGone_ && clientGone_(); }
  // Set by the server: valid while the request is being handled.
  void setClientGone(std::function<bool()> check) { clientGone_ = std::move(check); }

 private:
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  std::function<Body(std::uint64_t limit)> bodyReader_;
  std::function<bool()> clientGone_;
};

}  // namespace wl::http
