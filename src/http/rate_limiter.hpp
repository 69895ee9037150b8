#pragma once
// Fixed-window rate limiting keyed by the client address (Request::clientIp: the TCP peer, or
// the visitor the tunnel names; no header is trusted), an IPv6 one by its /64 (limiterKey).
// A window opens with a key's first request and admits `max` requests until it
// ends; counters live in memory, per process, guarded by a mutex, and ended windows are
// pruned as requests arrive.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/router.hpp"

namespace wl::http {

class FixedWindowLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  FixedWindowLimiter(int max, std::chrono::seconds window);
  // Counts one request of `key` at `now`; false when the key's window is already full.
  // Thread-safe. `retryAfter` (optional) receives the time until the window ends.
  bool allow(const std::string& key, Clock::time_point now,
             std::chrono::seconds* retryAfter = nullptr);
  std::size_t trackedKeys() const;

 private:
  struct Window {
    Clock::time_point start;
    int count = 0;
  };
  void prune(Clock::time_point now);

  int max_;
  std::chrono::seconds window_;
  mutable std::mutex mu_;
  std::map<std::string, Window> windows_;
  Clock::time_point lastPrune_{};
};

// Middleware answering HttpError(429, "too many requests") (with Retry-After) once a client
// address exceeds `max` requests in a window. `clock` is for tests; it defaults to the
// steady clock.
Middleware rateLimit(int max, std::chrono::seconds window,
                     std::function<FixedWindowLimiter::Clock::time_point()> clock = {});

}  // namespace wl::http
