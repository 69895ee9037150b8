#include "support/pg_fixture.hpp"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/open.hpp"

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

bool plainName(const std::string& name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return !name.empty() && name.size() < 64;
}

// Only names this fixture makes are ever put into DDL text.
bool isOurName(const std::string& name) { return name.rfind("wl_t_", 0) == 0 && plainName(name); }

constexpr const char* kTemplatePrefix = "wl_tpl_";
bool isTemplateName(const std::string& name) {
  return name.rfind(kTemplatePrefix, 0) == 0 && plainName(name);
}

// One admin connection per process: each new connection costs a server process start.
// Left open until the process ends (never destroyed, so no exit-order trouble).
db::Database& adminDb() {
  static db::Database* admin = new db::Database(db::Dialect::Postgres, pgAdminURL(), 1);
  return *admin;
}

void adminExec(const std::string& sql) {
  db::Session s(adminDb());
  s.sql() << sql;
}

// Template names are wl_tpl_<exe path>_<exe identity>, each a short hash. Any rebuild of
// the executable (a changed migration included) yields a new identity; the path part keeps
// executables of other build trees sharing the server from dropping each other's templates.
struct TemplateName {
  std::string family;  // wl_tpl_<path hash>_
  std::string name;
};

TemplateName templateName() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  struct stat st {};
  if (ec || ::stat(exe.c_str(), &st) != 0) throw std::runtime_error("cannot identify the test executable");
  std::string identity = std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  std::string family = kTemplatePrefix + crypto::sha256Hex(exe).substr(0, 12) + "_";
  return {family, family + crypto::sha256Hex(identity).substr(0, 16)};
}

bool databaseExists(db::Session& s, const std::string& name) {
  int n = 0;
  s.sql() << "SELECT count(*) FROM pg_database WHERE datname = :n", soci::use(name), soci::into(n);
  return n > 0;
}

void dropTemplate(db::Session& s, const std::string& name) {
  if (!isTemplateName(name) || !databaseExists(s, name)) return;
  // A database marked as template refuses DROP.
  s.sql() << "ALTER DATABASE " + name + " WITH IS_TEMPLATE false";
  s.sql() << "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)";
}

// PostgreSQL refuses to copy, rename or drop a database while another session is in it;
// a just-closed session can linger for a moment.
bool objectInUse(const soci::soci_error& e) {
  auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&e);
  return pg && pg->sqlstate() == "55006";
}

template <typename F>
void retryWhileInUse(F&& f) {
  for (int attempt = 0;; ++attempt) {
    try {
      f();
      return;
    } catch (const soci::soci_error& e) {
      if (!objectInUse(e) || attempt >= 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Any fixed key; every process of every test executable serialises template builds on it.
constexpr long long kTemplateLockKey = 0x776c74706c;  // "wltpl"

void buildTemplate(db::Session& s, const TemplateName& t) {
  long long key = kTemplateLockKey;
  s.sql() << "SELECT pg_advisory_lock(:k)", soci::use(key);
  struct Unlock {
    db::Session& s;
    long long key;
    ~Unlock() {
      try {
        s.sql() << "SELECT pg_advisory_unlock(:k)", soci::use(key);
      } catch (...) {
      }
    }
  } unlock{s, key};

  if (databaseExists(s, t.name)) return;  // another process finished it while we waited

  std::vector<std::string> stale;
  {
    std::string pattern = std::string(kTemplatePrefix) + "%";
    soci::rowset<std::string> rows =
        (s.sql().prepare << "SELECT datname FROM pg_database WHERE datname LIKE :p", soci::use(pattern));
    for (const std::string& n : rows) {
      if (n.rfind(t.family, 0) == 0 && n != t.name) stale.push_back(n);
    }
  }
  // The build happens under a side name and becomes visible by rename only when complete,
  // so a build that crashed half-way is never copied; it is one of the stale names above.
  for (const std::string& n : stale) retryWhileInUse([&] { dropTemplate(s, n); });

  std::string building = t.name + "_b";
  s.sql() << "CREATE DATABASE " + building;
  try {
    db::Open(withDatabase(pgAdminURL(), building), "");  // connections close on return
    // No stray session may enter it later and block the copies.
    s.sql() << "ALTER DATABASE " + building + " WITH IS_TEMPLATE true ALLOW_CONNECTIONS false";
    retryWhileInUse([&] { s.sql() << "ALTER DATABASE " + building + " RENAME TO " + t.name; });
  } catch (...) {
    try {
      dropTemplate(s, building);
    } catch (...) {
    }
    throw;
  }
}

std::mutex gTemplateMu;
std::string gTemplateReady;  // the template this process has seen complete

std::string ensureTemplate(db::Session& s, bool recheck) {
  std::lock_guard<std::mutex> lk(gTemplateMu);
  if (!gTemplateReady.empty() && !recheck) return gTemplateReady;
  TemplateName t = templateName();
  if (!isTemplateName(t.name)) throw std::runtime_error("bad template name " + t.name);
  if (!databaseExists(s, t.name)) buildTemplate(s, t);
  gTemplateReady = t.name;
  return t.name;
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

std::string createMigratedTestDatabase() {
  std::string admin = pgAdminURL();
  if (admin.empty()) throw std::runtime_error("WANDELOOM_TEST_DATABASE_URL is not set");
  db::Session s(adminDb());
  std::string tpl = ensureTemplate(s, false);
  std::string name = "wl_t_" + crypto::randomHex(8);
  for (int attempt = 0;; ++attempt) {
    try {
      retryWhileInUse([&] { s.sql() << "CREATE DATABASE " + name + " TEMPLATE " + tpl; });
      break;
    } catch (const soci::soci_error& e) {
      // The template vanished under us (dropped by a newer build of this executable): rebuild.
      auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&e);
      if (attempt > 0 || !pg || pg->sqlstate() != "3D000") throw;
      tpl = ensureTemplate(s, true);
    }
  }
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
