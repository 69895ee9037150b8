/*
 * Answers the caller's account requests: log out, show the own user record, issue or revoke an API
 * token. The last three pass req.identity to the pairing operations, while logout only builds a
 * cookie header and changes no row.
 */
#include "handler/auth.hpp"

#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <memory>

#include "auth/middleware.hpp"
#include "core/time.hpp"
#include "db/database.hpp"
#include "handler/error_answer.hpp"
#include "pairing/accounts.hpp"

namespace wl::handler {

namespace {

// Cookie date form, e.g. "Tue, 15 Dec 2026 03:20:55 GMT".
std::string httpDate(Time t) {
  // to_time_t takes the system clock's own duration, hence the cast. gmtime_r fills a local tm, so
  // concurrent requests share no buffer.
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

http::Response AuthHandler::logout(http::Request&) {
  // An empty value with an expiry one hour in the past makes the browser drop the cookie. It does
  // so only if name and path match those the cookie was set with.
  std::string cookie = std::string(auth::kSessionCookie) + "=; Path=/; Expires=" +
                       httpDate(db_.clock().now() - std::chrono::hours(1)) + "; HttpOnly";
  if (cfg_.CookieSecure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  auto res = http::Response::noContent();
  res.addHeader("Set-Cookie", cookie);
  return res;
}

http::Response AuthHandler::me(http::Request& req) {
  return http::Response::json(model::toJson(orFail(pairing::currentUser(db_, req.identity))));
}

http::Response AuthHandler::createToken(http::Request& req) {
  const std::string token = orFail(pairing::issueApiToken(db_, req.identity));
  return http::Response::json(boost::json::object{{"token", token}});
}

http::Response AuthHandler::revokeToken(http::Request& req) {
  orFail(pairing::revokeApiToken(db_, req.identity));
  return http::Response::noContent();
}

std::string secretMaskTail(std::string_view secret) {
  // "abcdef" gives "cdef", but "abcd" gives "****", since its last four characters would be the
  // whole secret.
  if (secret.size() > 4) return std::string(secret.substr(secret.size() - 4));
  return std::string(secret.size(), '*');
}

}  // namespace wl::handler
