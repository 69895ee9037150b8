#pragma once
// The whole application in-process, for API tests: a temporary data directory, a freshly
// migrated database (SQLite in the temp dir, or a new PostgreSQL database copied from a
// migrated template, see createMigratedTestDatabase), a Config with
// session and media keys, the router from app::buildRouter and an http::Server on
// 127.0.0.1 at an ephemeral port. Everything is torn down (database dropped, temp dir
// removed) when the TestServer is destroyed.
//
// Use, parameterised over the databases (SQLite always, PostgreSQL when
// WANDELOOM_TEST_DATABASE_URL is set):
//
//   class TripApi : public wl::test::ApiTest {};
//
//   TEST_P(TripApi, MemberCannotDelete) {
//     auto c = client();
//     c.setBearer(server().createUserWithToken("member"));
//     EXPECT_EQ(c.del("/api/trips/x").status, 404);
//   }
//
//   INSTANTIATE_TEST_SUITE_P(Db, TripApi, wl::test::DatabaseKinds(), wl::test::DatabaseKindName());
//
// A test that needs a special configuration overrides ApiTest::configure(Config&), which runs
// before the router is built; or it makes its own TestServer(kind, configure).
// Not thread-safe itself; the server it runs serves requests concurrently as in production.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/config.hpp"
#include "support/http_client.hpp"

namespace wl::db {
class Database;
}
namespace wl::handler {
struct Deps;
}
namespace wl::app {
class Background;
}
namespace wl::http {
class Router;
class Server;
}  // namespace wl::http
namespace wl::hub::updatecheck {
class Checker;
}

namespace wl::test {

// "sqlite", plus "postgres" when WANDELOOM_TEST_DATABASE_URL is set.
::testing::internal::ParamGenerator<std::string> DatabaseKinds();

// Names the parameterised cases "sqlite" / "postgres".
struct DatabaseKindName {
  std::string operator()(const ::testing::TestParamInfo<std::string>& info) const { return info.param; }
};

// A user made directly in the database, with one device token.
struct TestUser {
  std::string id;
  std::string email;
  std::string token;  // bearer token of the device; empty if none was made
  std::string deviceId;
};

class TestServer {
 public:
  // `kind` is "sqlite" or "postgres". `configure` may adjust the Config (e.g. point outside
  // service URLs at loopback stand-ins) before the router is built.
  // `configureDeps` may hand in stand-ins (a clock, a push notifier) before anything starts.
  // `updates` answers /api/update-status (default: a checker without a hub); it must
  // outlive the server.
  explicit TestServer(const std::string& kind = "sqlite", const std::function<void(Config&)>& configure = {},
                      const std::function<void(handler::Deps&)>& configureDeps = {},
                      hub::updatecheck::Checker* updates = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  db::Database& db() { return *db_; }
  Config& cfg() { return cfg_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  HttpClient client() const;
  // A second handle on the server's database with a pool of its own, as another process
  // (an administrator's SQL, another server) has: the server learns of its writes only
  // through the database. Close it before the server.
  std::unique_ptr<db::Database> openOutside() const;
  // The push service and reminder task started as at start-up step 11.
  app::Background& background() { return *background_; }

  // Inserts an active user with `role` ("admin", "sharer", "member") and a device token of
  // `kind` ("user" or "mcp"); returns the device's bearer token.
  std::string createUserWithToken(const std::string& role, const std::string& kind = "user");
  // The same, returning the whole record. `email` defaults to a fresh unique address.
  TestUser createUser(const std::string& role, const std::string& kind = "user", std::string email = {});
  // Another device token for an existing user; returns the bearer token.
  std::string addDeviceToken(const std::string& userId, const std::string& kind = "user");
  // A new group whose only member is `userId`, with group role `role`; returns its id.
  std::string createGroup(const std::string& userId, const std::string& role = "owner");

 private:
  std::filesystem::path dataDir_;
  std::string pgDatabaseUrl_;  // non-empty when a PostgreSQL database was created
  Config cfg_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<app::Background> background_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<http::Server> server_;
};

// Fixture base for API tests: one fresh TestServer per test on the parameter's database.
class ApiTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual void configure(Config& cfg) {}
  virtual void configureDeps(handler::Deps& deps) {}
  TestServer& server() { return *server_; }
  HttpClient client() { return server_->client(); }

 private:
  std::unique_ptr<TestServer> server_;
};

}  // namespace wl::test
