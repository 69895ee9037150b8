#pragma once
// Rate-limit windows counted where every server process sees them (the database), for when
// several processes serve one workspace behind a load balancer: counted per process, each
// would admit `max` and the limit would multiply with their number. The per-process limiter
// (rate_limiter.hpp) keeps counting beside it; an instance never sees more of a client's
// requests than all instances together, so it refuses nothing the shared count admits.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/router.hpp"

namespace wl::http {

class SharedWindows {
 public:
  virtual ~SharedWindows() = default;
  // Counts one request of `key` in its shared window of `window`; whether it is admitted (at
  // most `max` per window), with `retryAfter` set when not. Nullopt when nothing is shared
  // now (a single process, or the store failed): the per-process limiter alone decides.
  // Thread-safe.
  virtual std::optional<bool> allow(const std::string& key, int max, std::chrono::seconds window,
                                    std::chrono::seconds* retryAfter) = 0;
};

// Middleware answering HttpError(429, "too many requests") (with Retry-After) once a client
// address (limiterKey) exceeds `max` requests of `method` in a shared window; requests of
// other methods pass uncounted. Keys are `scope` + ":" + the address key.
Middleware sharedRateLimit(std::string method, int max, std::chrono::seconds window,
                           std::shared_ptr<SharedWindows> shared, std::string scope);

}  // namespace wl::http
