/*
 * Runs the whole application inside the test process and puts users, device tokens and groups
 * straight into its database, without going through the HTTP API. The TestServer constructor
 * builds in dependency order: temp directory, database, secrets, services, background tasks,
 * router, server. The destructor and the constructor's catch block take these down in the opposite
 * direction. ApiTest wraps one TestServer per test and passes its virtual hooks into that
 * constructor.
 */
#include "support/test_server.hpp"

#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "app/app.hpp"
#include "app/background.hpp"
#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "db/database.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "hub/updatecheck.hpp"
#include "push/vapid_keys.hpp"
#include "model/group.hpp"
#include "support/pg_fixture.hpp"

namespace fs = std::filesystem;

namespace wl::test {
namespace {

// Nothing in a test may reach a real outside service by accident: point them at a closed port.
constexpr const char* kNowhere = "http://127.0.0.1:9";

// mkdtemp overwrites the six X characters in place, so tmpl must be a writable string; afterwards
// it holds the path of a directory that already exists. Removing it is left to TestServer.
fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "wandeloom-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

::testing::internal::ParamGenerator<std::string> DatabaseKinds() {
  std::vector<std::string> kinds{"sqlite"};
  if (!pgAdminURL().empty()) kinds.emplace_back("postgres");
  return ::testing::ValuesIn(kinds);
}

TestServer::TestServer(const std::string& kind, const std::function<void(Config&)>& configure,
                       const std::function<void(handler::Deps&)>& configureDeps,
                       hub::updatecheck::Checker* updates) {
  dataDir_ = makeTempDir();
  // A constructor that throws never gets its destructor run, so the catch block must drop the
  // database and delete the directory itself. makeTempDir stays outside because nothing needs
  // undoing if it fails.
  try {
    if (kind == "postgres") {
      // Assigned only once creation has succeeded, so a non-empty URL is the sign for both
      // clean-up paths that there is a database to drop.
      pgDatabaseUrl_ = createMigratedTestDatabase();
      cfg_.DatabaseURL = pgDatabaseUrl_;
    } else if (kind != "sqlite") {
      throw std::invalid_argument("unknown database kind: " + kind);
    }
    cfg_.DataDir = dataDir_.string();
    cfg_.BindAddr = "127.0.0.1";
    cfg_.Port = "0";
    cfg_.HubURL = kNowhere;
    cfg_.GooglePlacesURL = kNowhere;
    cfg_.GoogleRoutesURL = kNowhere;
    cfg_.NominatimURL = kNowhere;
    cfg_.SkipIdentityBind = true;
    cfg_.DisableTunnel = true;
    cfg_.Workers = 4;

    // The media secret and VAPID keys below are fetched from or created in the database, so it has
    // to be open first.
    db_ = db::Open(cfg_.DatabaseURL, cfg_.DataDir);
    cfg_.JWTSecret = crypto::randomHex(32);
    cfg_.MediaURLSecret = db::GetOrCreateSecret(*db_, db::kMediaUrlSecretKey);
    const push::VapidKeys vapid = push::GetOrCreateKeys(*db_);
    cfg_.VAPIDPrivateKey = vapid.privateKey;
    cfg_.VAPIDPublicKey = vapid.publicKey;
    // Runs after the defaults, so a test can replace the closed-port URLs. The database is already
    // open: changing DatabaseURL or DataDir here does not move db_, though openOutside and the
    // server's temp directory would follow the new value.
    if (configure) configure(cfg_);

    app::Services services{cfg_, *db_, systemClock(), updates ? *updates : hub::updatecheck::offlineChecker()};
    if (configureDeps) configureDeps(services);
    background_ = std::make_unique<app::Background>(services);
    router_ = std::make_unique<http::Router>();
    app::buildRouter(*router_, services);

    http::ServerOptions opts;
    opts.address = "127.0.0.1";
    opts.port = "0";
    opts.ioThreads = 1;
    opts.workers = cfg_.Workers;
    opts.tempDir = cfg_.DataDir;  // large bodies where the server keeps them
    server_ = std::make_unique<http::Server>(*router_, opts);
    server_->start();
    background_->serverListening();
  } catch (...) {
    // Resetting a null pointer does nothing, so this works from whichever step failed. The
    // database is closed before it is dropped and before its directory is deleted, and remove_all
    // with an error_code leaves the original exception to be rethrown.
    server_.reset();
    background_.reset();
    router_.reset();
    db_.reset();
    if (!pgDatabaseUrl_.empty()) dropTestDatabase(pgDatabaseUrl_);
    std::error_code ec;
    fs::remove_all(dataDir_, ec);
    throw;
  }
}

TestServer::~TestServer() {
  if (server_) server_->stop();
  server_.reset();
  background_.reset();
  router_.reset();
  db_.reset();
  if (!pgDatabaseUrl_.empty()) dropTestDatabase(pgDatabaseUrl_);
  std::error_code ec;
  fs::remove_all(dataDir_, ec);
}

// Asks the running server, because port "0" lets the system pick a free one and cfg_.Port never
// learns the result.
unsigned short TestServer::port() const { return server_->port(); }

std::string TestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

HttpClient TestServer::client() const { return HttpClient("127.0.0.1", port()); }

std::unique_ptr<db::Database> TestServer::openOutside() const {
  const db::DatabaseTarget t = db::chooseDatabase(cfg_.DatabaseURL, cfg_.DataDir);
  return std::make_unique<db::Database>(t.dialect, t.target, 1);
}

TestUser TestServer::createUser(const std::string& role, const std::string& kind, std::string email) {
  static std::atomic<int> counter{0};
  TestUser u;
  u.id = crypto::uuidV4();
  // With role "member" and the counter at 0 this gives "member1-", eight characters of the id,
  // then "@example.test". The counter is shared by all TestServers in the process.
  u.email = email.empty() ? role + std::to_string(++counter) + "-" + u.id.substr(0, 8) + "@example.test" : email;
  std::string name = "Test " + role;
  std::string stamp = formatSqlTimestamp(now());
  int no = 0, yes = 1;  // booleans bind as integers on both databases
  db::Session s(*db_);
  // Values bind by position, so the soci::use list must keep the order of the placeholders: guest
  // and paid take no, active takes yes.
  s.sql() << "INSERT INTO users (id, name, email, password_hash, role, is_guest, allow_paid_api, is_active, "
             "api_token_hash, preferences, created_at, updated_at) "
             "VALUES (:id, :name, :email, '', :role, :guest, :paid, :active, '', '{}', :c, :u)",
      soci::use(u.id), soci::use(name), soci::use(u.email), soci::use(role), soci::use(no), soci::use(no),
      soci::use(yes), soci::use(stamp), soci::use(stamp);
  // Comes after the insert so that the token's user_id names an existing row. It opens its own
  // Session while s is still live.
  u.token = addDeviceToken(u.id, kind);
  {
    // addDeviceToken returns only the bearer token, and the table holds only its hash, so the
    // row's id is found by hashing the token again.
    std::string hash = auth::hashToken(u.token);
    s.sql() << "SELECT id FROM device_tokens WHERE token_hash = :h", soci::use(hash), soci::into(u.deviceId);
  }
  return u;
}

std::string TestServer::createUserWithToken(const std::string& role, const std::string& kind) {
  return createUser(role, kind).token;
}

std::string TestServer::addDeviceToken(const std::string& userId, const std::string& kind) {
  auth::MintedToken minted = auth::mintDeviceToken();
  std::string id = crypto::uuidV4();
  std::string name = "test device";
  std::string stamp = formatSqlTimestamp(now());
  db::Session s(*db_);
  s.sql() << "INSERT INTO device_tokens (id, user_id, name, kind, token_hash, created_at) "
             "VALUES (:id, :uid, :name, :kind, :hash, :c)",
      soci::use(id), soci::use(userId), soci::use(name), soci::use(kind), soci::use(minted.hash),
      soci::use(stamp);
  return minted.token;
}

void ApiTest::SetUp() {
  if (GetParam() == "postgres" && pgAdminURL().empty()) GTEST_SKIP() << "WANDELOOM_TEST_DATABASE_URL not set";
  // The lambdas call virtual hooks, which reach a derived fixture's overrides because SetUp runs
  // after construction is complete.
  server_ = std::make_unique<TestServer>(GetParam(), [this](Config& c) { configure(c); },
                                         [this](handler::Deps& d) { configureDeps(d); });
}

void ApiTest::TearDown() { server_.reset(); }

std::string TestServer::createGroup(const std::string& userId, const std::string& role) {
  db::Session s(*db_);
  model::Group g;
  g.name = "g";
  g.created_by = userId;
  // The group goes in first because the member row carries its id.
  model::insert(s, g);
  model::GroupMember m;
  m.group_id = g.id;
  m.user_id = userId;
  m.role = role;
  model::insert(s, m);
  return g.id;
}

}  // namespace wl::test
