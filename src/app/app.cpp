#include "app/app.hpp"

#include "app/background.hpp"
#include "app/cluster.hpp"

#include <boost/json.hpp>

#include "auth/middleware.hpp"
#include "db/database.hpp"
#include "handler/auth.hpp"
#include "handler/pair.hpp"
#include "http/middleware.hpp"
#include "http/router.hpp"
#include "http/shared_rate_limit.hpp"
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
  handler::RegisterPairRoute(router, services);
  // Anyone may call it, and a pairing request is a few hundred bytes.
  router.limitBody("POST", "/api/pair", http::kSmallBodyLimit);
}

}  // namespace

void buildRouter(http::Router& router, Services& services, const webui::FileTree& webFiles) {
  buildRouter(router, services, webFiles, nullptr);
}

void buildRouter(http::Router& router, Services& services, const webui::FileTree& webFiles,
                 std::shared_ptr<http::SharedWindows> sharedLimits) {
  services.db.setClock(services.clock);
  ensurePushService(services);
  router.use(http::recoverMiddleware());
  router.use(http::requestLogger());
  router.use(http::cors());

  router.add("GET", "/health", [](http::Request&) {
    return http::Response::json(boost::json::object{{"status", "ok"}});
  });

  registerPairEndpoint(router, services, std::move(sharedLimits));

  http::Group api = router.group("/api", {auth::authMiddleware(services.cfg, services.db)});
  handler::registerAuthRoutes(api, services);  // /api/auth/* and /api/update-status
  handler::registerRoutes(api, services);

  webui::serveWebClient(router, webFiles);
}

}  // namespace wl::app
