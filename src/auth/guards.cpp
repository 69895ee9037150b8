/*
 * Builds the route guards as stateless lambdas that read the identity already stored in the
 * request, so they depend on authentication having run first.
 */
#include "auth/guards.hpp"

#include "auth/access.hpp"

namespace wl::auth {

http::Middleware adminOnly() {
  return [](http::Request& req, const http::Next& next) {
    if (IsAdmin(req.identity)) return next(req);
    return http::Response::error(403, "admin only", "FORBIDDEN");
  };
}

http::Middleware paidApiOnly() {
  return [](http::Request& req, const http::Next& next) {
    const auto& who = req.identity;
    // The flag counts only together with the member role: an account with an empty or unknown role
    // is refused even when allowPaidAPI is set.
    if (CanManageUsers(who) || (who.userRole == kRoleMember && who.allowPaidAPI)) return next(req);
    return http::Response::error(
        403, "this feature uses a paid API \xE2\x80\x94 ask your backend admin to enable it",
        "PAID_API_FORBIDDEN");
  };
}

http::Middleware humanDeviceOnly() {
  return [](http::Request& req, const http::Next& next) {
    if (req.identity.deviceKind == "mcp") {
      return http::Response::error(403, "AI connections cannot access this resource",
                                   "MCP_FORBIDDEN");
    }
    return next(req);
  };
}

}  // namespace wl::auth
