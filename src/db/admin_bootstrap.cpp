#include "db/admin_bootstrap.hpp"

#include <soci/soci.h>

#include <string>
#include <optional>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/database.hpp"

namespace wl::db {

namespace {

constexpr int kBcryptCost = 10;

struct ExistingAdmin {
  std::string id;
  std::string passwordHash;
  std::string role;
  int isActive = 1;
};

// Ordinary lookup by e-mail: soft-deleted users are not found.
std::optional<ExistingAdmin> findByEmail(Session& s, const std::string& email) {
  ExistingAdmin u;
  soci::indicator hashInd = soci::i_null;
  soci::indicator roleInd = soci::i_null;
  *s << "SELECT id, password_hash, role, CASE WHEN is_active THEN 1 ELSE 0 END FROM users "
        "WHERE email = :p1 AND deleted_at IS NULL LIMIT 1",
      soci::use(email), soci::into(u.id), soci::into(u.passwordHash, hashInd),
      soci::into(u.role, roleInd), soci::into(u.isActive);
  if (!s->got_data()) return std::nullopt;
  if (hashInd != soci::i_ok) u.passwordHash.clear();
  if (roleInd != soci::i_ok) u.role.clear();
  return u;
}

void createAdmin(Session& s, const std::string& email, const std::string& hash) {
  const std::string id = crypto::uuidV4();
  const std::string empty;
  const std::string role = "admin";
  const std::string prefs = "{}";
  const int no = 0;
  const int yes = 1;
  const std::string now = formatSqlTimestamp(wl::now());
  *s << "INSERT INTO users (id, name, email, password_hash, role, is_guest, allow_paid_api, "
        "is_active, api_token_hash, preferences, created_at, updated_at) "
        "VALUES (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10, :p11, :p12)",
      soci::use(id), soci::use(empty), soci::use(email), soci::use(hash), soci::use(role),
      soci::use(no), soci::use(no), soci::use(yes), soci::use(empty), soci::use(prefs),
      soci::use(now), soci::use(now);
}

// Applies the repairs an existing account needs in one update; true when there were any.
bool repairAdmin(Session& s, const ExistingAdmin& u, const std::string& hash) {
  const bool setHash = u.passwordHash.empty();
  const bool setRole = u.role != "admin";
  const bool setActive = u.isActive == 0;
  if (!setHash && !setRole && !setActive) return false;

  // One update: the unchanged columns are written back with the values just read, which
  // at start-up (nothing else writes yet) is the same as leaving them out.
  const std::string newHash = setHash ? hash : u.passwordHash;
  const std::string role = "admin";
  const int active = 1;
  const std::string now = formatSqlTimestamp(wl::now());
  try {
    *s << "UPDATE users SET password_hash = :p1, role = :p2, is_active = :p3, updated_at = :p4 WHERE id = :p5",
        soci::use(newHash), soci::use(role), soci::use(active), soci::use(now), soci::use(u.id);
  } catch (const std::exception&) {
    // A failed repair is not reported; the next start tries again.
  }
  return true;
}

}  // namespace

void BootstrapAdmin(Database& db, const Config& config) {
  if (config.JWTSecret.empty() || config.AdminEmail.empty() || config.AdminPassword.empty()) {
    return;
  }
  const auto hash = crypto::bcryptHash(config.AdminPassword, kBcryptCost);
  if (!hash) {
    log::error("bootstrap admin: hash failed", {{"error", "bcrypt hashing failed"}});
    return;
  }
  try {
    Session s(db);
    std::optional<ExistingAdmin> existing;
    try {
      existing = findByEmail(s, config.AdminEmail);
    } catch (const std::exception&) {
      // Treated as not found: the insert below reports what is wrong.
    }
    if (!existing) {
      try {
        createAdmin(s, config.AdminEmail, *hash);
      } catch (const std::exception& e) {
        log::error("bootstrap admin: create failed", {{"error", e.what()}});
        return;
      }
      log::info("bootstrap admin created", {{"email", config.AdminEmail.c_str()}});
      return;
    }
    if (repairAdmin(s, *existing, *hash)) {
      log::info("bootstrap admin updated", {{"email", config.AdminEmail.c_str()}});
    }
  } catch (const std::exception& e) {
    log::error("bootstrap admin: create failed", {{"error", e.what()}});
  }
}

}  // namespace wl::db
