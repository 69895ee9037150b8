/*
 * Lets an assistant drive the server over JSON-RPC by turning its tool calls into requests to the
 * server's own routes. A POST passes the Origin check, the protocol version check and the JSON
 * parse, in that order, before answer() sees the body; the callback handed to answer() sends each
 * tool's request through the router in process. The reply goes back as plain JSON or as one event.
 * The registered handlers keep references to the configuration, and the POST handler to the router
 * as well, so both must outlive them.
 */
#include "mcp/endpoint.hpp"

#include <boost/json.hpp>
#include <cctype>

#include "core/config.hpp"
#include "http/error_handler.hpp"
#include "http/http_error.hpp"
#include "http/router.hpp"
#include "mcp/protocol.hpp"

namespace wl::mcp {

namespace json = boost::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is defined only for unsigned char values and EOF, so a char with its high bit set must
  // be cast first.
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// "scheme://host[:port]" of a URL, lower-cased; empty when it has none.
std::string originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search starts past "://" so that its slashes do not end the origin. With no path, query or
  // fragment, end is npos and substr keeps the rest.
  const auto end = url.find_first_of("/?#", scheme + 3);
  return lower(url.substr(0, end));
}

// A browser page may only drive the endpoint from the server's own address: its public URL or
// the host it was reached at. A missing Origin is a client that is not a browser page.
bool originAllowed(const http::Request& req, const Config& cfg) {
  const std::string_view origin = req.header("Origin");
  if (origin.empty()) return true;
  const std::string given = lower(origin);
  // A configured address without "://" gives an empty origin, which a non-empty Origin header
  // cannot equal, so the decision falls to the host.
  if (!cfg.PublicAppURL.empty() && given == originOf(cfg.PublicAppURL)) return true;
  const std::string host = lower(req.header("Host"));
  if (host.empty()) return false;
  // Host carries no scheme, so both are tried. An Origin of "null" matches nothing here and is
  // refused.
  return given == "http://" + host || given == "https://" + host;
}

http::Response rpcAnswer(int status, const json::value& body, bool eventStream) {
  if (!eventStream) return http::Response::json(status, body);
  // A raw line break would split the event's data. serialize escapes those inside strings, so the
  // body stays on one data line and the blank line ends the event.
  return http::Response::bytes(status, "text/event-stream",
                               "event: message\ndata: " + json::serialize(body) + "\n\n");
}

// Answers as one event only for a client that accepts event streams and not JSON.
bool wantsEventStream(const http::Request& req) {
  // "text/event-stream" alone gives true; "application/json, text/event-stream" gives false, as
  // does a missing header.
  const std::string accept = lower(req.header("Accept"));
  return accept.find("text/event-stream") != std::string::npos &&
         accept.find("application/json") == std::string::npos && accept.find("*/*") == std::string::npos &&
         accept.find("application/*") == std::string::npos;
}

// Runs one route in process as the caller of `outer`: the same credentials go through the
// same authentication, guards and handler as over the network.
RouteReply runRoute(const http::Router& router, const http::Request& outer, std::string_view method,
                    const std::string& target, const std::string& body) {
  http::Request sub;
  sub.method = std::string(method);
  sub.target = target;
  sub.path = target.substr(0, target.find('?'));
  sub.clientIp = outer.clientIp;
  // Nothing else from the outer request's headers is carried over; Content-Type is set below when
  // there is a body to send.
  for (const char* name : {"Authorization", "Cookie", "Host", "User-Agent"})
    if (auto v = outer.header(name); !v.empty()) sub.headers.emplace_back(name, std::string(v));
  if (!body.empty()) {
    sub.headers.emplace_back("Content-Type", "application/json");
    sub.body = body;
  }
  http::Response res;
  try {
    // A route's exception has to become a status here: let through, it would end the whole POST,
    // and a batch would lose the answers already gathered.
    res = router.dispatch(sub);
  } catch (...) {
    res = http::ErrorHandler(sub, std::current_exception());
  }
  RouteReply reply{res.status, nullptr};
  boost::system::error_code ec;
  // An empty body, or one that is not JSON, leaves reply.body null, and the tool has only the
  // status to go by.
  if (!res.content().empty()) reply.body = json::parse(res.content(), ec);
  if (ec) reply.body = nullptr;
  return reply;
}

http::Response post(const http::Router& router, const Config& cfg, http::Request& req) {
  if (!originAllowed(req, cfg)) throw http::HttpError(403, "origin not allowed");
  const bool events = wantsEventStream(req);
  // A request without this header is accepted; one naming an unknown revision is refused. The
  // error's id is null because the body has not been parsed yet.
  const std::string_view version = req.header("MCP-Protocol-Version");
  if (!version.empty() && !supportedVersion(version))
    return rpcAnswer(400, errorMessage(nullptr, kInvalidRequest, "unsupported protocol version: " + std::string(version)),
                     events);
  json::value body;
  try {
    body = req.json();
  } catch (const http::HttpError& e) {
    // A 400 becomes a JSON-RPC parse error with a null id; any other status leaves as the HTTP
    // error it is.
    if (e.status != 400) throw;
    const std::string why = e.message == http::kNulText ? e.message : "parse error";
    return rpcAnswer(400, errorMessage(nullptr, kParseError, why), events);
  }
  // Captures by reference, so it is good only during this call; answer() is done with it when it
  // returns.
  const RouteCall call = [&](std::string_view method, const std::string& target, const std::string& text) {
    return runRoute(router, req, method, target, text);
  };
  auto answered = answer(body, call);
  if (!answered) {
    http::Response accepted;
    accepted.status = 202;
    return accepted;
  }
  // Only a single invalid-request error turns into a 400, which includes the answer to an empty
  // batch. An unknown method (-32601) goes out with 200, and so does a batch's array, even when
  // every entry in it is an error.
  const bool invalid = answered->is_object() && answered->as_object().contains("error") &&
                       answered->as_object().at("error").as_object().at("code") == kInvalidRequest;
  return rpcAnswer(invalid ? 400 : 200, *answered, events);
}

// Takes the configured address first, less its trailing slashes so that the path does not begin
// with two, then the Host header as plain http. With neither, the bare path is all it can give.
std::string endpointAddress(const http::Request& req, const Config& cfg) {
  if (!cfg.PublicAppURL.empty()) {
    std::string base = cfg.PublicAppURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/mcp";
  }
  const std::string_view host = req.header("Host");
  return host.empty() ? "/api/mcp" : "http://" + std::string(host) + "/api/mcp";
}

}  // namespace

void registerOpenRoutes(http::Router& router, const Config& cfg) {
  router.add("GET", "/api/mcp/info", [&cfg](http::Request& req) {
    json::array versions;
    for (auto v : kProtocolVersions) versions.emplace_back(v);
    return http::Response::json(json::object{
        {"endpoint", endpointAddress(req, cfg)},
        {"transport", "streamable-http"},
        {"protocol_versions", std::move(versions)},
        {"authentication", "Authorization: Bearer <token of an AI seat>"},
        {"how_to_connect",
         "Create an AI seat in the app's settings (or POST /api/mcp-devices) and give the "
         "assistant this endpoint with the seat's token as its bearer token."},
    });
  });
  // HTTP has a 405 name the methods that are allowed, hence the Allow header.
  const auto notAllowed = [](http::Request&) -> http::Response {
    auto res = http::Response::error(405, "method not allowed", "HTTP_405");
    res.setHeader("Allow", "POST");
    return res;
  };
  router.add("GET", "/api/mcp", notAllowed);
  router.add("DELETE", "/api/mcp", notAllowed);
}

void registerEndpoint(http::Group& api, const http::Router& router, const Config& cfg) {
  // Blocking: a tool may call an outside service, and writes wait for their commit.
  api.add("POST", "/mcp", [&router, &cfg](http::Request& req) { return post(router, cfg, req); }, {},
          http::kJsonBodyLimit, http::Work::Blocking);
}

}  // namespace wl::mcp
