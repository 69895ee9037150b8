#pragma once
// Counts every request in the process's metrics (core/metrics.hpp): by method, the route
// template that answered it ("/api/trips/:id", never the raw path; "unmatched" when no route
// did) and final status, and its handling time by route. Goes right after fault recovery,
// ahead of the request logger, which turns failures into answers first.
#include "http/router.hpp"

namespace wl::http {

Middleware metricsMiddleware();

}  // namespace wl::http
