#pragma once
// Runs a test on SQLite (a file in a fresh temporary directory) and, when
// WANDELOOM_TEST_DATABASE_URL is set, on a fresh PostgreSQL database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "db/database.hpp"
#include "support/pg_fixture.hpp"

namespace wl::db::testing {

// A fresh temporary directory, removed with this object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wl-db-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Log lines written while this object lives.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::setSink({}); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  // Lines that contain every one of `parts`.
  std::size_t count(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (const auto& l : lines()) {
      bool all = true;
      for (auto p : parts) all = all && l.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::vector<Dialect> backends() {
  std::vector<Dialect> out{Dialect::Sqlite};
  if (!test::pgAdminURL().empty()) out.push_back(Dialect::Postgres);
  return out;
}

inline std::string backendName(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::Postgres ? "Postgres" : "Sqlite";
}

// The parameter picks the backend; url() is what Open/DATABASE_URL takes.
class BackendTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::Postgres) {
      pg_ = std::make_unique<test::ScopedTestDatabase>();
      url_ = pg_->url();
    } else {
      url_ = dir_ / "test.db";
    }
  }
  void TearDown() override {
    db_.reset();  // closes the pool before the database is dropped
    pg_.reset();
  }
  // A connected handle, made on first use.
  Database& db() {
    if (!db_) db_ = std::make_unique<Database>(GetParam(), url_, 2);
    return *db_;
  }
  const std::string& url() const { return url_; }
  void closeDb() { db_.reset(); }

  TempDir dir_;
  std::unique_ptr<test::ScopedTestDatabase> pg_;
  std::string url_;
  std::unique_ptr<Database> db_;
};

}  // namespace wl::db::testing
