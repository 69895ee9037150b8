#include "handler/auth.hpp"

#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <memory>

#include "auth/middleware.hpp"
#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "db/settings.hpp"
#include "http/http_error.hpp"
#include "http/router.hpp"
#include "model/user.hpp"

namespace wl::handler {


namespace {


// Cookie date form, e.g. "Tue, 15 Dec 2026 03:20:55 GMT".
std::string httpDate(Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Sets the caller's api_token_hash; false when no live user row was changed.
bool storeTokenHash(db::Database& db, const std::string& userId, const std::string& hash) {
  if (!crypto::isUuid(userId)) return false;
  db::Session s(db);
  return model::exec(s,
                     "UPDATE users SET api_token_hash = ?, updated_at = ? "
                     "WHERE id = ? AND deleted_at IS NULL",
                     {hash, db.clock().now(), userId}) > 0;
}

}  // namespace

http::Response AuthHandler::logout(http::Request&) {
  std::string cookie = std::string(auth::kSessionCookie) + "=; Path=/; Expires=" +
                       httpDate(db_.clock().now() - std::chrono::hours(1)) + "; HttpOnly";
  if (cfg_.CookieSecure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  auto res = http::Response::noContent();
  res.addHeader("Set-Cookie", cookie);
  return res;
}

http::Response AuthHandler::me(http::Request& req) {
  std::optional<model::User> user;
  if (crypto::isUuid(req.identity.userId)) {
    db::Session s(db_);
    user = model::findUserByID(s, req.identity.userId);
  }
  if (!user) throw http::HttpError(404, "user not found");
  return http::Response::json(model::toJson(*user));
}

http::Response AuthHandler::createToken(http::Request& req) {
  try {
    const auto minted = auth::mintAPIToken();
    if (!storeTokenHash(db_, req.identity.userId, minted.hash)) {
      throw std::runtime_error("no user row updated");
    }
    return http::Response::json(boost::json::object{{"token", minted.token}});
  } catch (...) {
    http::failWith(500, "failed to save token");
  }
}

http::Response AuthHandler::revokeToken(http::Request& req) {
  try {
    storeTokenHash(db_, req.identity.userId, "");
  } catch (...) {
    http::failWith(500, "failed to revoke token");
  }
  return http::Response::noContent();
}

std::string secretMaskTail(std::string_view secret) {
  if (secret.size() > 4) return std::string(secret.substr(secret.size() - 4));
  return std::string(secret.size(), '*');
}

}  // namespace wl::handler
