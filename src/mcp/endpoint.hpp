#pragma once
// The assistant endpoint on the server's own port: POST /api/mcp speaks the Model Context
// Protocol's streamable HTTP transport, stateless (JSON answers, or one event for a client
// that takes only event streams); GET and DELETE answer 405, as there is no session or
// stream to open or close. GET /api/mcp/info tells a person how to connect an assistant.
// Registered at start-up; the handlers only read the router and the configuration.
namespace wl {
struct Config;
}
namespace wl::http {
class Group;
class Router;
}  // namespace wl::http

namespace wl::mcp {

// GET /api/mcp/info and the 405 answers: on the router itself, ahead of the /api group, as
// they need no token.
void registerOpenRoutes(http::Router& router, const Config& cfg);
// POST /api/mcp, behind the group's authentication. Tools run their routes through `router`
// as the caller.
void registerEndpoint(http::Group& api, const http::Router& router, const Config& cfg);

}  // namespace wl::mcp
