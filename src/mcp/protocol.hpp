#pragma once
// The JSON-RPC side of the assistant endpoint: one message (or a batch) in, the answer out.
// Stateless: no session, no requests from the server, nothing kept between calls. Plain
// functions over the tool table; `call` runs routes as the caller. Safe from any thread.
#include <array>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

#include "mcp/tools.hpp"

namespace wl::mcp {

// The protocol revisions this server speaks, newest first.
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};

bool supportedVersion(std::string_view version);
// The revision to answer an initialize request with: the one asked for when this server
// speaks it, else the newest it speaks (the client then decides whether to go on).
std::string_view negotiateVersion(std::string_view requested);

// Standard JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

boost::json::value errorMessage(const boost::json::value& id, int code, std::string_view message);

// The answer to a parsed body: nullopt when it held only notifications or responses (the
// transport answers 202 with no body).
std::optional<boost::json::value> answer(const boost::json::value& body, const RouteCall& call);

}  // namespace wl::mcp
