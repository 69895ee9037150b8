// The start-up sequence, in order; each component's own work lives in its layer.
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/app.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "db/admin_bootstrap.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "pairing/offer.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "pairing/identity.hpp"
#include "pairing/invite_file.hpp"
#include "storage/storage.hpp"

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

}  // namespace

int main() {
  wl::log::installAsDefault();                                             // 1
  wl::http::raiseOpenFileLimit();
  wl::Config cfg = wl::Load();                                             // 2
  const std::string jwtOverride = cfg.JWTSecret;

  if (cfg.DatabaseURL.rfind("postgres", 0) != 0) {                         // 3
    try {
      wl::db::AcquireInstanceLock(cfg.DataDir);
    } catch (const std::exception& e) {
      fatal("instance lock failed", {{"error", e.what()}});
    }
  }

  std::unique_ptr<wl::db::Database> db = wl::db::Init(cfg.DatabaseURL, cfg.DataDir);  // 4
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

  std::shared_ptr<wl::storage::Storage> storage;                          // 10
  try {
    storage = wl::storage::openStorage(cfg);
  } catch (const std::exception& e) {
    fatal("failed to init local storage", {{"error", e.what()}});
  }

  try {                                                                    // 13
    wl::pairing::LoadOrCreateIdentity(*db);
  } catch (const std::exception& e) {
    wl::log::warn("identitybind: failed to load server identity, skipping identity binding",
                  {{"error", e.what()}});
  }

  wl::http::Router router;                                                 // 15
  wl::app::Services services{cfg, *db};
  services.storage = storage;
  wl::app::buildRouter(router, services);                                  // 16-22

  announceBootstrapOffer(cfg, *db);                                        // 23

  wl::log::info("Wandeloom API starting", {{"port", cfg.Port}});          // 24

  try {                                                                    // 25
    wl::http::ServerOptions opts;
    opts.address = cfg.BindAddr.empty() ? "0.0.0.0" : cfg.BindAddr;
    opts.port = cfg.Port;
    opts.workers = cfg.Workers;
    opts.tempDir = cfg.DataDir;  // large request bodies
    wl::http::Server server(router, opts);
    server.start();
    server.wait();
  } catch (const std::exception& e) {
    fatal("server failed", {{"error", e.what()}});
  }
  return 0;
}
