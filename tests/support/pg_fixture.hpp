#pragma once
// A fresh PostgreSQL database per test, made on the server that WANDELOOM_TEST_DATABASE_URL
// names (an admin URL, e.g. postgres://postgres@127.0.0.1:5432/postgres). Without that
// variable PostgreSQL tests are skipped.
#include <string>

namespace wl::test {

// The admin URL from the environment, or "" when PostgreSQL tests are off.
std::string pgAdminURL();

// Creates an empty database named wl_t_<random> and returns its postgres:// URL.
// Throws std::runtime_error when the server cannot be reached.
std::string createTestDatabase();

// Creates wl_t_<random> as a copy of a template database that holds every migration of
// this build, and returns its URL. The template is built once per test executable build
// (its name carries the executable's path and identity), race-safely across processes, and
// older templates of the same executable are dropped then. Opening the copy still runs the
// migration runner, which finds every ledger row and does nothing.
// Throws std::runtime_error when the server cannot be reached or the template fails.
std::string createMigratedTestDatabase();

// Drops the database of `url` (made by either function above), closing its other connections
// first. Never throws.
void dropTestDatabase(const std::string& url);

// Owns one fresh database for the life of a test.
class ScopedTestDatabase {
 public:
  ScopedTestDatabase() : url_(createTestDatabase()) {}
  ~ScopedTestDatabase() { dropTestDatabase(url_); }
  ScopedTestDatabase(const ScopedTestDatabase&) = delete;
  ScopedTestDatabase& operator=(const ScopedTestDatabase&) = delete;
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

}  // namespace wl::test
