#include "app/app.hpp"

#include "app/background.hpp"
#include "app/cluster.hpp"
#include "app/ops_routes.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "auth/middleware.hpp"
#include "db/database.hpp"
#include "handler/error_answer.hpp"
#include "handler/routes.hpp"
#include "http/answer_cache.hpp"
#include "http/metrics_middleware.hpp"
#include "http/middleware.hpp"
#include "http/router.hpp"
#include "http/shared_rate_limit.hpp"
#include "mcp/endpoint.hpp"
#include "photo/render_gate.hpp"
#include "storage/storage.hpp"
#include "webui/webui.hpp"

namespace wl::app {
namespace {

// POST /api/pair is registered on the application itself, ahead of the /api group, so the
// authentication middleware never sees it. The pairing component adds its route here.
void registerPairEndpoint(http::Router& router, Services& services,
                          std::shared_ptr<http::SharedWindows> sharedLimits) {
  // Ahead of the route, whose own limiter counts this process's share.
  if (sharedLimits) {
    router.use("/api/pair", {http::sharedRateLimit("POST", 10, std::chrono::seconds(60), std::move(sharedLimits), "pair")});
  }
  handler::registerPairRoute(router, services);
  // Anyone may call it, and a pairing request is a few hundred bytes.
  router.limitBody("POST", "/api/pair", http::kSmallBodyLimit);
}

}  // namespace

void composeServices(Services& services) {
  ensurePushService(services);
  if (!services.storage) services.storage = storage::openStorage(services.cfg);
  // Two renders at once; with those waiting, photos hold at most half of the worker threads.
  if (!services.renders) {
    const int waiting = std::clamp(services.cfg.Workers / 2 - 2, 1, 16);
    services.renders = std::make_shared<photo::RenderGate>(2, static_cast<std::size_t>(waiting));
  }
  if (!services.answers) services.answers = std::make_shared<http::AnswerCache>();
}

void buildRouter(http::Router& router, Services& services, const webui::FileTree& webFiles) {
  buildRouter(router, services, webFiles, nullptr);
}

void buildRouter(http::Router& router, Services& services, const webui::FileTree& webFiles,
                 std::shared_ptr<http::SharedWindows> sharedLimits) {
  services.db.setClock(services.clock);
  composeServices(services);
  router.use(http::recoverMiddleware());
  router.use(http::metricsMiddleware());
  router.use(http::requestLogger());
  router.use(http::cors());
  // Below the request log, so its line carries the 503 that is sent.
  router.use(handler::databaseOutages());

  registerHealth(router, services);
  registerMetrics(router, services);

  registerPairEndpoint(router, services, std::move(sharedLimits));
  mcp::registerOpenRoutes(router, services.cfg);

  http::Group api = router.group("/api", {auth::authMiddleware(services.cfg, services.db)});
  handler::registerAuthRoutes(api, services);  // /api/auth/* and /api/update-status
  handler::registerRoutes(api, services);
  mcp::registerEndpoint(api, router, services.cfg);
  registerBackupStatus(api, services);

  webui::serveWebClient(router, webFiles);
}

}  // namespace wl::app
