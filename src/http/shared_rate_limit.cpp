/*
 * Builds a middleware closure that counts requests of one method in the shared windows, then
 * either hands them down the chain or ends them with an exception.
 */
#include "http/shared_rate_limit.hpp"

#include "http/client_address.hpp"
#include "http/http_error.hpp"

namespace wl::http {

Middleware sharedRateLimit(std::string method, int max, std::chrono::seconds window,
                           std::shared_ptr<SharedWindows> shared, std::string scope) {
  return [method = std::move(method), max, window, shared = std::move(shared), scope = std::move(scope)](
             Request& req, const Next& next) -> Response {
    if (req.method != method) return next(req);
    std::chrono::seconds retryAfter{};
    // Comparing with false matters: an empty optional is not equal to false, so a missing shared
    // verdict lets the request through.
    if (shared->allow(scope + ":" + limiterKey(req.clientIp), max, window, &retryAfter) == false) {
      req.responseHeaders.emplace_back("Retry-After", std::to_string(retryAfter.count()));
      throw HttpError(429, "too many requests");
    }
    return next(req);
  };
}

}  // namespace wl::http
