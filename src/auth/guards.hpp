#pragma once
// Route guards, run after the /api authentication middleware. Each answers its refusal
// directly (symbolic code, not through the error handler) and otherwise calls next.
#include "http/router.hpp"

namespace wl::auth {

// 403 {"error":"admin only","code":"FORBIDDEN"} unless IsAdmin.
http::Middleware adminOnly();
// Admins and sharers pass; a "member" passes only with allowPaidAPI; others get 403
// PAID_API_FORBIDDEN.
http::Middleware paidApiOnly();
// deviceKind "mcp" gets 403 MCP_FORBIDDEN; every other caller passes.
http::Middleware humanDeviceOnly();

}  // namespace wl::auth
