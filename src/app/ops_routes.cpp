/*
 * Registers the health, metrics and backup status routes, whose handlers gather their answers
 * afresh on each request. Health runs a trial query and looks at the storage and tunnel state, but
 * the database alone decides its status code. The metrics text joins the process-wide figures with
 * two read from this application's own objects.
 */
#include "app/ops_routes.hpp"

#include <soci/soci.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>

#include "auth/guards.hpp"
#include "auth/middleware.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "http/answer_cache.hpp"
#include "ops/auto_backup.hpp"

namespace wl::app {
namespace {

using boost::json::object;

// A failed session or query becomes a state in the answer instead of an exception, so the health
// route can still report storage and tunnel.
object databaseState(db::Database& db) {
  object o{{"driver", std::string(db.name())}};
  try {
    db::Session s(db);
    int one = 0;
    *s << "SELECT 1", soci::into(one);
    o.emplace("state", "ok");
  } catch (const std::exception& e) {
    log::warn("health: the database does not answer", {{"error", e.what()}});
    o.emplace("state", "unavailable");
  }
  return o;
}

object storageState(const Config& cfg) {
  // Nothing is contacted here, so "configured" says only that an access key is set.
  if (!cfg.S3AccessKey.empty()) return object{{"kind", "s3"}, {"state", "configured"}};
  const std::string media = (std::filesystem::path(cfg.DataDir.empty() ? "./data" : cfg.DataDir) / "media").string();
  // Creating a file in a folder takes both write and search permission. A missing folder fails too
  // and reads as unwritable.
  const bool writable = ::access(media.c_str(), W_OK | X_OK) == 0;
  return object{{"kind", "local"}, {"state", writable ? "ok" : "unwritable"}};
}

}  // namespace

bool isLoopback(std::string_view ip) {
  if (ip.rfind("::ffff:", 0) == 0) ip.remove_prefix(7);
  return ip == "::1" || ip.rfind("127.", 0) == 0;
}

void registerHealth(http::Router& router, Services& services) {
  // The lambdas hold the long-lived objects, not `services`, which callers may build on the
  // stack for the time of the assembly only.
  router.add("GET", "/health", [db = &services.db, cfg = &services.cfg](http::Request&) {
    object database = databaseState(*db);
    // Read before the object is moved into the body.
    const bool up = database.at("state") == "ok";
    // "status" stays first: callers that only know {"status":"ok"} keep working.
    object body{{"status", up ? "ok" : "unavailable"},
                {"database", std::move(database)},
                {"storage", storageState(*cfg)},
                {"tunnel", object{{"state", metrics::tunnelStateName()}}}};
    return http::Response::json(up ? 200 : 503, body);
  });
}

void registerMetrics(http::Router& router, Services& services) {
  auto authenticate = auth::authMiddleware(services.cfg, services.db);
  auto admin = auth::adminOnly();
  // Loopback callers are the owner's own machine; anyone else shows an administrator's token.
  http::Middleware loopbackOrAdmin = [authenticate, admin](http::Request& req, const http::Next& next) {
    if (isLoopback(req.clientIp)) return next(req);
    // The admin guard runs as the continuation of authentication, and the route's handler as the
    // continuation of the guard.
    return authenticate(req, [&](http::Request& r) { return admin(r, next); });
  };
  router.add(
      "GET", "/metrics",
      [db = &services.db, answers = services.answers](http::Request&) {
        std::string out = metrics::render();
        // This application's own objects, read when asked.
        out += "# HELP wandeloom_db_pool_connections Connections in the database pool.\n"
               "# TYPE wandeloom_db_pool_connections gauge\n"
               "wandeloom_db_pool_connections " + std::to_string(db->poolSize()) + "\n";
        // The pointer was copied at registration, so the cache must be in place by then; without
        // one the counter stays at 0.
        out += "# HELP wandeloom_kept_answer_hits_total Heavy reads answered from a kept answer.\n"
               "# TYPE wandeloom_kept_answer_hits_total counter\n"
               "wandeloom_kept_answer_hits_total " + std::to_string(answers ? answers->hits() : 0) + "\n";
        return http::Response::bytes(200, "text/plain; version=0.0.4; charset=utf-8", std::move(out));
      },
      {loopbackOrAdmin});
}

void registerBackupStatus(http::Group& api, Services& services) {
  api.get(
      "/admin/backup",
      [db = &services.db](http::Request&) {
        object body;
        const auto schedule = ops::backupScheduleFromEnv();
        body.emplace("enabled", schedule.has_value());
        // Without a schedule these three keys are left out, not sent as null.
        if (schedule) {
          body.emplace("dir", schedule->dir.string());
          body.emplace("interval_seconds", schedule->interval.count());
          body.emplace("keep", schedule->keep);
        }
        const std::string last = db::ResolveSetting(db, ops::kBackupResultSetting);
        boost::system::error_code ec;
        auto parsed = last.empty() ? boost::json::value() : boost::json::parse(last, ec);
        // Nothing stored skips the parser and gives null. Stored text that breaks off halfway sets
        // ec and also gives null, so a damaged record does not fail the route.
        body.emplace("last_result", ec ? boost::json::value() : parsed);
        return http::Response::json(200, body);
      },
      {auth::adminOnly()});
}

}  // namespace wl::app
