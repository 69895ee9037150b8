#include "support/pg_fixture.hpp"

#include <soci/soci.h>

#include <cstdlib>
#include <stdexcept>

#include "core/crypto.hpp"
#include "db/database.hpp"

namespace wl::test {
namespace {

// [start, end) of the database name in a postgres:// URL.
std::pair<std::size_t, std::size_t> dbNameSpan(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) throw std::runtime_error("not a postgres:// URL: " + url);
  std::size_t authority = scheme + 3;
  std::size_t query = url.find('?', authority);
  std::size_t slash = url.find('/', authority);
  if (slash == std::string::npos || (query != std::string::npos && slash > query)) {
    std::size_t at = query == std::string::npos ? url.size() : query;
    return {at, at};  // no path: the name is inserted with its slash
  }
  return {slash + 1, query == std::string::npos ? url.size() : query};
}

std::string withDatabase(const std::string& url, const std::string& name) {
  auto [b, e] = dbNameSpan(url);
  std::string out = url;
  bool needsSlash = b == e && (b == 0 || url[b - 1] != '/');
  out.replace(b, e - b, needsSlash ? "/" + name : name);
  return out;
}

// Only names this fixture makes are ever put into DDL text.
bool isOurName(const std::string& name) {
  if (name.rfind("wl_t_", 0) != 0) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

void adminExec(const std::string& sql) {
  db::Database admin(db::Dialect::Postgres, pgAdminURL(), 1);
  db::Session s(admin);
  s.sql() << sql;
}

}  // namespace

std::string pgAdminURL() {
  const char* v = std::getenv("WANDELOOM_TEST_DATABASE_URL");
  return v ? std::string(v) : std::string();
}

std::string createTestDatabase() {
  std::string admin = pgAdminURL();
  if (admin.empty()) throw std::runtime_error("WANDELOOM_TEST_DATABASE_URL is not set");
  std::string name = "wl_t_" + crypto::randomHex(8);
  adminExec("CREATE DATABASE " + name);
  return withDatabase(admin, name);
}

void dropTestDatabase(const std::string& url) {
  try {
    auto [b, e] = dbNameSpan(url);
    std::string name = url.substr(b, e - b);
    if (!isOurName(name)) return;
    adminExec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  } catch (...) {
  }
}

}  // namespace wl::test
