#pragma once
// The routes an owner watches the server through: GET /health (no credentials: the database,
// the media storage and the tunnel, 200 only while the database answers, else 503), GET
// /metrics (Prometheus text; loopback callers, or an administrator's credentials) and GET
// /api/admin/backup (the automatic backups' settings and last result, for administrators).
#include "app/app.hpp"
#include "http/router.hpp"

namespace wl::app {

void registerHealth(http::Router& router, Services& services);
void registerMetrics(http::Router& router, Services& services);
// On the /api group, behind its authentication.
void registerBackupStatus(http::Group& api, Services& services);

// Whether `clientIp` is this machine's loopback (127.0.0.0/8, ::1, or their mapped forms).
bool isLoopback(std::string_view clientIp);

}  // namespace wl::app
