/*
 * Limits clients in two independent ways: by requests per time window and by slots held at once.
 * The rateLimit middleware asks a FixedWindowLimiter before passing a request on, and answers a
 * refusal with 429. ConcurrencyLimiter hands out movable slots that give their place back when
 * destroyed. Each limiter keeps its counts per key in a map behind its own mutex.
 */
#include "http/rate_limiter.hpp"

#include "http/client_address.hpp"
#include "http/http_error.hpp"

namespace wl::http {

FixedWindowLimiter::FixedWindowLimiter(int max, std::chrono::seconds window)
    : max_(max), window_(window) {}

bool FixedWindowLimiter::allow(const std::string& key, Clock::time_point now,
                               std::chrono::seconds* retryAfter) {
  std::lock_guard lock(mu_);
  // Sweeping at most once per window keeps the cost per request constant on average.
  if (now - lastPrune_ >= window_) prune(now);
  // Leaves an existing entry as it is; a new key starts its window now.
  auto [it, inserted] = windows_.try_emplace(key, Window{now, 0});
  Window& w = it->second;
  // Still needed after the sweep, which may have run before this key's window ended.
  if (now - w.start >= window_) w = Window{now, 0};
  if (w.count >= max_) {
    if (retryAfter) {
      // With a 10 s window begun at 0, a refusal at 4 s gives 6, and one at 9.5 s rounds 0.5 up to
      // 1. Refusals are not counted, so they do not prolong the wait.
      auto left = std::chrono::ceil<std::chrono::seconds>(w.start + window_ - now);
      *retryAfter = left.count() > 0 ? left : std::chrono::seconds(1);
    }
    return false;
  }
  ++w.count;
  return true;
}

std::size_t FixedWindowLimiter::trackedKeys() const {
  std::lock_guard lock(mu_);
  return windows_.size();
}

// Expects mu_ to be held by the caller; locking it again here would deadlock.
void FixedWindowLimiter::prune(Clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start >= window_) {
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  lastPrune_ = now;
}

Middleware rateLimit(int max, std::chrono::seconds window,
                     std::function<FixedWindowLimiter::Clock::time_point()> clock) {
  // Shared, so copies of the returned handler use the same counts, while each call of rateLimit
  // starts its own.
  auto limiter = std::make_shared<FixedWindowLimiter>(max, window);
  if (!clock) clock = [] { return FixedWindowLimiter::Clock::now(); };
  return [limiter, clock = std::move(clock)](Request& req, const Next& next) -> Response {
    std::chrono::seconds retryAfter{};
    if (!limiter->allow(limiterKey(req.clientIp), clock(), &retryAfter)) {
      // Stored on the request because the throw leaves no Response to carry it.
      req.responseHeaders.emplace_back("Retry-After", std::to_string(retryAfter.count()));
      throw HttpError(429, "too many requests");
    }
    return next(req);
  };
}

// Shared by the limiter and its slots, so a slot may outlive the limiter.
struct ConcurrencyLimiter::Slot::State {
  int most = 0;
  std::mutex mu;
  std::map<std::string, int> held;
};

ConcurrencyLimiter::ConcurrencyLimiter(int most) : state_(std::make_shared<Slot::State>()) {
  state_->most = most;
}

ConcurrencyLimiter::Slot ConcurrencyLimiter::tryAcquire(const std::string& key) {
  std::lock_guard lk(state_->mu);
  int& n = state_->held[key];
  // The empty slot returned here has no state, so destroying it gives nothing back.
  if (n >= state_->most) return {};
  ++n;
  return Slot(state_, key);
}

int ConcurrencyLimiter::held(const std::string& key) const {
  std::lock_guard lk(state_->mu);
  const auto it = state_->held.find(key);
  return it == state_->held.end() ? 0 : it->second;
}

// Moving empties o.state_, so the source's destructor does not give the place back a second time.
ConcurrencyLimiter::Slot::Slot(Slot&& o) noexcept : state_(std::move(o.state_)), key_(std::move(o.key_)) {}

ConcurrencyLimiter::Slot& ConcurrencyLimiter::Slot::operator=(Slot&& o) noexcept {
  if (this != &o) {
    // The place held so far is given back before the new one is taken over.
    release();
    state_ = std::move(o.state_);
    key_ = std::move(o.key_);
  }
  return *this;
}

ConcurrencyLimiter::Slot::~Slot() { release(); }

void ConcurrencyLimiter::Slot::release() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  const auto it = state_->held.find(key_);
  // Dropping a key at zero keeps the map from growing with every client seen.
  if (it != state_->held.end() && --it->second <= 0) state_->held.erase(it);
  state_.reset();
}

}  // namespace wl::http
