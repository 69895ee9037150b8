#include "auth/middleware.hpp"

#include <soci/soci.h>

#include <chrono>
#include <memory>

#include "auth/identity_cache.hpp"
#include "auth/jwt.hpp"
#include "auth/tokens.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "http/http_error.hpp"
#include "mediasign/mediasign.hpp"

namespace wl::auth {

namespace {

// A device's last_seen_at is refreshed at most this often, so that ordinary requests do
// not each write to the database.
constexpr std::chrono::seconds kLastSeenInterval{300};

http::Response unauthorized(std::string_view message) {
  return http::Response::error(401, message, "UNAUTHORIZED");
}

// Inside a catch block of a credential lookup: a database that cannot be reached is an
// outage, answered 503 "database unavailable" (its text kept for the log), never 401, which
// would tell a client that its credential is gone.
void failIfUnreachable() {
  const Error e = db::errorFrom(std::current_exception());
  if (e.kind == ErrorKind::unavailable) throw http::HttpError(503, "database unavailable", e.cause);
}

std::int64_t unixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Loads an active, not deleted user into `who`; false when there is none or the query fails.
bool loadUser(soci::session& sql, const std::string& column, const std::string& value,
              http::Identity& who) {
  std::string id, email, role;
  int paid = 0;
  soci::indicator roleInd = soci::i_ok;
  sql << "SELECT id, email, role, CASE WHEN allow_paid_api THEN 1 ELSE 0 END FROM users WHERE " +
             column + " = :v AND is_active = true AND deleted_at IS NULL",
      soci::into(id), soci::into(email), soci::into(role, roleInd), soci::into(paid),
      soci::use(value);
  if (!sql.got_data()) return false;
  who.authenticated = true;
  who.userId = id;
  who.userEmail = email;
  who.userRole = roleInd == soci::i_ok ? role : "";
  who.allowPaidAPI = paid != 0;
  return true;
}

class Authenticator {
 public:
  Authenticator(Config& cfg, db::Database& db)
      : cfg_(cfg), db_(db), cache_(std::make_shared<IdentityCache>()) {}

  http::Response operator()(http::Request& req, const http::Next& next) const {
    // The identity and any kept answer of this request are checked against one look at the
    // database's changes.
    db::VersionScope scope(db_);
    const std::string st = req.queryOr("st");
    if (!st.empty() && mediasign::Verify(cfg_.MediaURLSecret, req.path, st)) return next(req);

    constexpr std::string_view kBearer = "Bearer ";
    const std::string_view auth = req.header("Authorization");
    if (auth.substr(0, kBearer.size()) != kBearer) return bySession(req, next);
    const std::string token(auth.substr(kBearer.size()));
    if (token.starts_with(kDeviceTokenPrefix)) return byDeviceToken(req, next, token);
    return byAPIToken(req, next, token);
  }

 private:
  http::Response byDeviceToken(http::Request& req, const http::Next& next,
                               const std::string& token) const {
    const std::string key = "d" + hashToken(token);
    const auto versions = db_.currentVersions();
    std::optional<IdentityCache::Entry> entry;
    if (versions) entry = cache_->find(key, versions->identity);
    if (!entry) {
      entry.emplace();
      std::string tokenId, userId, kind;
      soci::indicator lastSeenInd = soci::i_null;
      try {
        db::Session s(db_);
        const std::string hash = key.substr(1);
        s.sql() << "SELECT id, user_id, kind, " + db_.ts("last_seen_at") +
                       " FROM device_tokens WHERE token_hash = :h AND revoked_at IS NULL",
            soci::into(tokenId), soci::into(userId), soci::into(kind),
            soci::into(entry->lastSeen, lastSeenInd), soci::use(hash);
        if (!s.sql().got_data() || !loadUser(s.sql(), "id", userId, entry->who)) {
          return unauthorized("invalid device token");
        }
      } catch (const std::exception& e) {
        log::error("device token lookup failed", {{"error", e.what()}});
        failIfUnreachable();
        // Answered as an unknown credential, which reveals nothing; the cause is kept here.
        return unauthorized("invalid device token");
      }
      if (lastSeenInd != soci::i_ok) entry->lastSeen.clear();
      entry->who.deviceKind = kind;
      entry->who.deviceTokenId = tokenId;
      if (versions) cache_->put(key, versions->identity, *entry);
    }
    req.identity = std::move(entry->who);
    touchLastSeen(req.identity.deviceTokenId, entry->lastSeen);
    return next(req);
  }

  http::Response byAPIToken(http::Request& req, const http::Next& next,
                            const std::string& token) const {
    if (!token.starts_with(kAPITokenPrefix)) return unauthorized("invalid API token");
    const std::string key = "a" + hashToken(token);
    if (!cachedUser(key, "api_token_hash", key.substr(1), req.identity, "API token lookup failed")) {
      return unauthorized("invalid API token");
    }
    return next(req);
  }

  http::Response bySession(http::Request& req, const http::Next& next) const {
    const std::string cookie = req.cookie(kSessionCookie);
    if (cookie.empty()) return unauthorized("not logged in");
    const auto claims = verifySessionJWT(cookie, cfg_.JWTSecret, unixSeconds(db_.clock().now()));
    const auto* sub = claims ? claims->if_contains("sub") : nullptr;
    if (!sub || !sub->is_string() || sub->as_string().empty()) {
      return unauthorized("invalid session");
    }
    const std::string userId(sub->as_string());
    if (!cachedUser("s" + userId, "id", userId, req.identity, "session user lookup failed")) {
      return unauthorized("invalid session");
    }
    return next(req);
  }

  // The active user whose `column` equals `value`, from the cache under `key` or the
  // database; false when there is none or the query fails.
  bool cachedUser(const std::string& key, const std::string& column, const std::string& value,
                  http::Identity& who, std::string_view failure) const {
    const auto versions = db_.currentVersions();
    if (versions) {
      if (auto entry = cache_->find(key, versions->identity)) {
        who = std::move(entry->who);
        return true;
      }
    }
    IdentityCache::Entry entry;
    try {
      db::Session s(db_);
      if (!loadUser(s.sql(), column, value, entry.who)) return false;
    } catch (const std::exception& e) {
      log::error(failure, {{"error", e.what()}});
      failIfUnreachable();
      // Answered as an unknown credential, which reveals nothing; the cause is kept here.
      return false;
    }
    if (versions) cache_->put(key, versions->identity, entry);
    who = std::move(entry.who);
    return true;
  }

  // Best effort: a failed write never affects the request.
  void touchLastSeen(const std::string& tokenId, const std::string& lastSeen) const {
    const Time current = db_.clock().now();
    if (!lastSeen.empty()) {
      const auto seen = parseTimestamp(lastSeen);
      if (seen && current - *seen <= kLastSeenInterval) return;
    }
    try {
      const std::string stamp = formatSqlTimestamp(current);
      db::Session s(db_);
      s.sql() << "UPDATE device_tokens SET last_seen_at = :t WHERE id = :id", soci::use(stamp),
          soci::use(tokenId);
    } catch (const std::exception& e) {
      log::warn("failed to record device last seen", {{"error", e.what()}});
    }
  }

  Config& cfg_;
  db::Database& db_;
  std::shared_ptr<IdentityCache> cache_;
};

}  // namespace

http::Middleware authMiddleware(Config& cfg, db::Database& db) {
  return Authenticator(cfg, db);
}

}  // namespace wl::auth
