// The start-up sequence, in order; each component's own work lives in its layer.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
#include "app/background.hpp"
#include "app/cluster.hpp"
#include "app/leader_work.hpp"
#include "app/shutdown.hpp"
#include "core/config.hpp"
#include "core/heap_trim.hpp"
#include "core/log.hpp"
#include "db/admin_bootstrap.hpp"
#include "db/idle_memory.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "pairing/offer.hpp"
#include "http/answer_cache.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "hub/hub_client.hpp"
#include "hub/updatecheck.hpp"
#include "ops/auto_backup.hpp"
#include "ops/command.hpp"
#include "ops/restore.hpp"
#include "outside/http_client.hpp"
#include "pairing/identity.hpp"
#include "pairing/invite_file.hpp"
#include "push/vapid_keys.hpp"
#include "storage/storage.hpp"
#include "tunnel/tunnelprovision.hpp"

namespace {

[[noreturn]] void fatal(std::string_view msg, std::initializer_list<wl::log::Attr> attrs) {
  wl::log::error(msg, attrs);
  std::exit(1);
}

// Step 23: the bootstrap pairing offer, logged and written to the invite file.
void announceBootstrapOffer(wl::Config& cfg, wl::db::Database& db) {
  std::string url;
  try {
    url = wl::pairing::BootstrapPairingOffer(db, cfg);
  } catch (const std::exception& e) {
    wl::log::warn("failed to mint bootstrap pairing offer", {{"error", e.what()}});
    return;
  }
  wl::log::info("bootstrap pairing offer (open this to pair the first device)", {{"url", url}});
  wl::pairing::writeInviteFile(cfg.DataDir, url);
}

// Tunnel visitors enter the HTTP server in process, their address beside the bytes. The
// tunnel starts before the server (step 14 before 25), so until the server runs, and once it
// is going, there is no way in. The mutex keeps the server alive through a call.
class TunnelEntrance {
 public:
  int connect(const wl::tunnel::Visitor& visitor) {
    std::lock_guard lock(mu_);
    if (!server_) throw std::runtime_error("the HTTP server is not running");
    return server_->connectInProcess(visitor.address);
  }
  void open(wl::http::Server* server) {
    std::lock_guard lock(mu_);
    server_ = server;
  }

 private:
  std::mutex mu_;
  wl::http::Server* server_ = nullptr;  // guarded by mu_
};

// A background task's period: `fallback`, unless the variable `name` gives another of at
// least 100 ms in milliseconds (tests of several instances run many reminder rounds; a
// benchmark of a workspace growing under a running server refreshes statistics sooner).
std::chrono::milliseconds periodFromEnv(const char* name, std::chrono::milliseconds fallback) {
  if (const char* v = std::getenv(name); v && *v) {
    try {
      const long long ms = std::stoll(v);
      if (ms >= 100) return std::chrono::milliseconds(ms);
    } catch (const std::exception&) {
    }
    wl::log::warn(std::string("ignoring ") + name, {{"value", v}});
  }
  return fallback;
}


// The clean stop: a signal that comes before the server listens is kept for it.
class Stopper {
 public:
  void request(const char* signal) {
    wl::log::info("stopping", {{"signal", signal}});
    wl::http::Server* server = nullptr;
    {
      std::lock_guard lock(mu_);
      requested_ = true;
      server = server_;
    }
    if (server) drain(*server);
  }
  // Called once the server listens; drains at once when a stop was asked for already.
  void serving(wl::http::Server& server) {
    {
      std::lock_guard lock(mu_);
      server_ = &server;
      if (!requested_) return;
    }
    drain(server);
  }

 private:
  static void drain(wl::http::Server& server) {
    if (!server.drain(wl::app::kDrainLimit)) {
      wl::log::warn("requests still running after the drain limit were cut off");
    }
  }
  std::mutex mu_;
  wl::http::Server* server_ = nullptr;  // guarded by mu_
  bool requested_ = false;              // guarded by mu_
};

int serve(Stopper& stopper) {
  wl::log::installAsDefault();                                             // 1
  wl::http::raiseOpenFileLimit();
  wl::heap::startTrimmer();  // memory freed after a burst of large answers goes back
  wl::Config cfg = wl::Load();                                             // 2
  const std::string jwtOverride = cfg.JWTSecret;
  try {
    // Without its protocol restriction the client could be steered to file: or other schemes.
    wl::outside::configureClient({cfg.HttpProxy});
  } catch (const std::exception& e) {
    fatal("cannot start the outside HTTP client", {{"error", e.what()}});
  }
  if (!cfg.HttpProxy.empty()) wl::log::info("outside calls go through the configured proxy");

  if (cfg.DatabaseURL.rfind("postgres", 0) != 0) {                         // 3
    try {
      wl::db::AcquireInstanceLock(cfg.DataDir);
    } catch (const std::exception& e) {
      fatal("instance lock failed", {{"error", e.what()}});
    }
  }

  std::unique_ptr<wl::db::Database> db = wl::db::Init(cfg.DatabaseURL, cfg.DataDir);  // 4
  // On PostgreSQL other instances may serve the same workspace: this one says it is here.
  std::optional<wl::app::Cluster> cluster;
  try {
    cluster.emplace(*db, cfg.DatabaseURL);
  } catch (const std::exception& e) {
    fatal("could not register this instance in the database", {{"error", e.what()}});
  }
  wl::db::BootstrapAdmin(*db, cfg);                                        // 5

  cfg.PublicAppURL = wl::db::ResolveSetting(db.get(), "public_app_url", cfg.PublicAppURL);  // 6
  cfg.setGooglePlacesKey(wl::db::ResolveSetting(db.get(), "google_places_api_key"));
  cfg.setWorkspaceName(wl::db::ResolveSetting(db.get(), "workspace_name", cfg.workspaceName()));

  try {                                                                    // 7
    cfg.MediaURLSecret = wl::db::GetOrCreateSecret(*db, wl::db::kMediaUrlSecretKey);
  } catch (const std::exception& e) {
    // An empty or substitute key would sign links anyone could forge or nobody can check.
    fatal("could not obtain the media URL key", {{"error", e.what()}});
  }

  cfg.JWTSecret = wl::db::GetOrCreateSessionSecret(*db, jwtOverride);     // 8
  if (cfg.JWTSecret.empty()) {
    fatal("could not obtain a session signing key; refusing to start without authentication",
          {{"hint", "set JWT_SECRET, or make the data directory writable so a key can be generated"}});
  }

  const wl::push::VapidKeys vapid = wl::push::GetOrCreateKeys(*db);      // 9
  cfg.VAPIDPrivateKey = vapid.privateKey;
  cfg.VAPIDPublicKey = vapid.publicKey;

  std::shared_ptr<wl::storage::Storage> storage;                          // 10
  if (cfg.S3AccessKey.empty() && cluster->liveInstances() > 1) {
    // Each instance would keep its own files: a photo uploaded through one is missing on the others.
    const std::int64_t live = cluster->liveInstances();
    cluster.reset();  // this one is not staying
    fatal("local media storage cannot be shared by several instances",
          {{"live_instances", live},
           {"hint", "configure an S3-compatible bucket (S3_ACCESS_KEY and the other S3_ settings) for every instance"}});
  }
  try {
    storage = wl::storage::openStorage(cfg);
  } catch (const std::exception& e) {
    fatal("failed to init local storage", {{"error", e.what()}});
  }

  namespace hub = wl::hub;
  // Started ahead of step 11: the services the reminder task shares carry the checker.
  auto updates = hub::updatecheck::Checker::Start(hub::BaseURL(db.get(), cfg), cluster->updateOptions());  // 12
  wl::app::Services services{cfg, *db, wl::systemClock(), *updates};
  services.storage = storage;
  services.answers = std::make_shared<wl::http::AnswerCache>();
  // Once the server goes quiet after a peak, the kept answers and the connections' page caches
  // go back with the heap's free memory: the next request renders and reads anew.
  wl::heap::QuietRelease releaseCaches([&database = *db, answers = services.answers] {
    answers->clear();
    wl::db::releaseIdleMemory(database);
  });
  wl::app::Background background(services, false,                          // 11
                                 periodFromEnv("WANDELOOM_REMINDER_PERIOD_MS", std::chrono::seconds(60)),
                                 periodFromEnv("WANDELOOM_STATISTICS_PERIOD_MS", std::chrono::minutes(5)));

  std::optional<std::string> serverID;                                     // 13
  try {
    serverID = wl::pairing::LoadOrCreateIdentity(*db).ServerID;
  } catch (const std::exception& e) {
    wl::log::warn("identitybind: failed to load server identity, skipping identity binding",
                  {{"error", e.what()}});
  }

  TunnelEntrance entrance;
  wl::tunnel::tunnelprovision::Options tunnelOpts;
  tunnelOpts.connectLocal = [&entrance](const wl::tunnel::Visitor& v) { return entrance.connect(v); };
  // Steps 11 to 14 in the instance that leads the background work (at once on SQLite).
  wl::app::LeaderWork leaderWork(services, background, serverID, tunnelOpts);  // 14
  cluster->lead([&leaderWork](bool on) { leaderWork.lead(on); });

  wl::http::Router router;                                                 // 15
  wl::app::buildRouter(router, services, wl::webui::embeddedFiles(), cluster->sharedLimits());  // 16-22

  announceBootstrapOffer(cfg, *db);                                        // 23

  wl::log::info("Wandeloom API starting", {{"port", cfg.Port}});          // 24

  try {                                                                    // 25
    wl::http::ServerOptions opts;
    opts.address = cfg.BindAddr.empty() ? "0.0.0.0" : cfg.BindAddr;
    opts.port = cfg.Port;
    opts.workers = cfg.Workers;
    opts.ioThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    opts.tempDir = cfg.DataDir;  // large request bodies
    wl::http::Server server(router, opts);
    server.start();
    entrance.open(&server);
    struct Closed {
      TunnelEntrance& entrance;
      ~Closed() { entrance.open(nullptr); }
    } closeBeforeServerGoes{entrance};
    background.serverListening();
    wl::ops::finishRestore(cfg.DataDir);
    std::optional<wl::ops::AutoBackup> autoBackup;
    if (auto schedule = wl::ops::backupScheduleFromEnv()) autoBackup.emplace(cfg, *db, *schedule);
    stopper.serving(server);
    server.wait();
    // After the drain: background work stops (the destructors below, in reverse order of
    // start), the write lane commits its last batch and the database closes.
    autoBackup.reset();
    cluster->stopLeading();
  } catch (const std::exception& e) {
    fatal("server failed", {{"error", e.what()}});
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return wl::ops::runCommand(argc, argv);
  wl::app::ShutdownSignals signals;  // before any thread starts
  Stopper stopper;
  signals.start([&stopper](const char* signal) { stopper.request(signal); });
  const int status = serve(stopper);
  wl::log::info("stopped");
  return status;
}
