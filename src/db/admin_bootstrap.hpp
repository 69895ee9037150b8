#pragma once
// Makes sure the administrator named by ADMIN_EMAIL / ADMIN_PASSWORD exists, at every start,
// right after the migrations. Runs only when JWTSecret, AdminEmail and AdminPassword are all
// set. Creates the account, or repairs an existing one that lost its administrator role, its
// active state or its password hash; an existing password hash is never replaced.
// Never throws and never stops the start: every failure is logged. The password is never
// logged. Call from the start-up thread only.
namespace wl {
struct Config;
}

namespace wl::db {

class Database;

void BootstrapAdmin(Database& db, const Config& config);

}  // namespace wl::db
