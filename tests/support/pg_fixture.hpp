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

// Drops the database of `url` (made by createTestDatabase), closing its other connections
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
