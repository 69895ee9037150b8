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

// Counts what each client address has in flight (e.g. media streams) and refuses more than
// `most` at once. Thread-safe; a key is forgotten when its last slot is released.
class ConcurrencyLimiter {
 public:
  explicit ConcurrencyLimiter(int most);

  // One held unit of a key; released when destroyed. Movable; an empty Slot holds nothing.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& o) noexcept;
    Slot& operator=(Slot&& o) noexcept;
    ~Slot();
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    friend class ConcurrencyLimiter;
    struct State;
    Slot(std::shared_ptr<State> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
    void release();
    std::shared_ptr<State> state_;
    std::string key_;
  };

  // A slot of `key`, or an empty one when `key` already holds `most`.
  Slot tryAcquire(const std::string& key);
  // Slots `key` holds now.
  int held(const std::string& key) const;

 private:
  std::shared_ptr<Slot::State> state_;
};

// Middleware answering HttpError(429, "too many requests") (with Retry-After) once a client
// address exceeds `max` requests in a window. `clock` is for tests; it defaults to the
// steady clock.
Middleware rateLimit(int max, std::chrono::seconds window,
                     std::function<FixedWindowLimiter::Clock::time_point()> clock = {});

}  // namespace wl::http
