/*
 * Times the rest of the chain and records the result in the destructor of a local object, so a
 * normal return and an exception are both counted.
 */
#include "http/metrics_middleware.hpp"

#include <chrono>
#include <string>

#include "core/metrics.hpp"

namespace wl::http {

Middleware metricsMiddleware() {
  return [](Request& req, const Next& next) -> Response {
    const auto start = std::chrono::steady_clock::now();
    // Stands when next throws, since the assignment below is then skipped.
    int status = 500;
    struct Count {
      Request& req;
      const std::chrono::steady_clock::time_point start;
      int& status;
      ~Count() {
        if (status == 0) return;  // a wait, counted once it is answered
        // Read after next has run, so it sees a route set further down the chain.
        const std::string_view route = req.route.empty() ? std::string_view("unmatched") : req.route;
        metrics::httpRequests().add({req.method, route, std::to_string(status)});
        metrics::httpDuration().observe(
            {route}, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    } count{req, start, status};
    Response res = next(req);
    status = res.awaiting ? 0 : res.status;
    return res;
  };
}

}  // namespace wl::http
