#pragma once
// The authentication middleware of the /api group. Tries, in order: a signed media URL (`st`
// query parameter verified against the request path; admits without identity), a device
// token, a personal API token ("Authorization: Bearer …"), and the session cookie
// "wandeloom_session" (HS256 JWT under cfg.JWTSecret). On success it fills req.identity;
// on failure it answers 401 {"error": …, "code": "UNAUTHORIZED"} itself. A lookup that fails
// because the database cannot be reached throws HttpError 503 "database unavailable" instead.
// Keeps no state; `cfg` and `db` must outlive the returned middleware.
#include "core/config.hpp"
#include "http/router.hpp"

namespace wl::db {
class Database;
}

namespace wl::auth {

inline constexpr std::string_view kSessionCookie = "wandeloom_session";

http::Middleware authMiddleware(Config& cfg, db::Database& db);

}  // namespace wl::auth
