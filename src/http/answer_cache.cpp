#include "http/answer_cache.hpp"

#include <utility>

#include "http/request.hpp"

namespace wl::http {

std::shared_ptr<const Response> AnswerCache::find(const std::string& key,
                                                        std::uint64_t version) const {
  std::lock_guard lk(mu_);
  if (version != version_) return nullptr;
  auto it = slots_.find(key);
  if (it == slots_.end() || Clock::now() - it->second.stored > maxAge_) return nullptr;
  hits_.fetch_add(1, std::memory_order_relaxed);
  return it->second.answer;
}

std::pair<std::shared_ptr<SharedRender>, bool> AnswerCache::join(const std::string& key, std::uint64_t version,
                                                                 bool anyUnderWay) {
  std::lock_guard lk(mu_);
  auto [it, fresh] = flights_.try_emplace(key);
  Flight& f = it->second;
  if (fresh) {
    f = Flight{version, std::make_shared<SharedRender>(), nullptr};
    return {f.render, true};
  }
  // A render of this data or newer: its answer holds every write the request could have seen.
  if (f.version >= version || anyUnderWay) return {f.render, false};
  // One of older data: wait until it ends, then render once for everyone who came meanwhile,
  // rather than once for every write that came meanwhile.
  if (!f.after) f.after = std::make_shared<SharedRender>();
  return {f.after, false};
}

void AnswerCache::finish(const std::string& key, const std::shared_ptr<SharedRender>& render,
                         std::shared_ptr<const Response> answer) {
  std::shared_ptr<SharedRender> after;
  {
    std::lock_guard lk(mu_);
    if (auto it = flights_.find(key); it != flights_.end() && it->second.render == render) {
      after = std::move(it->second.after);
      flights_.erase(it);
    }
  }
  render->finish(std::move(answer));
  if (after) after->finish(nullptr);
}

std::size_t AnswerCache::waiting() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& [key, flight] : flights_) {
    n += flight.render->waiting() + (flight.after ? flight.after->waiting() : 0);
  }
  return n;
}

void AnswerCache::clear() {
  std::lock_guard lk(mu_);
  slots_.clear();
  order_.clear();
  bytes_ = 0;
}

std::size_t AnswerCache::bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

std::size_t AnswerCache::size() const {
  std::lock_guard lk(mu_);
  return slots_.size();
}

std::size_t AnswerCache::sizeOf(const std::string& key, const Response& answer) {
  std::size_t n = kSlotOverhead + key.size() + answer.content().size();
  for (const auto& [name, value] : answer.headers) n += name.size() + value.size();
  return n;
}

void AnswerCache::drop(std::unordered_map<std::string, Slot>::iterator it) {
  bytes_ -= it->second.bytes;
  order_.erase(it->second.age);
  slots_.erase(it);
}

void AnswerCache::put(const std::string& key, std::uint64_t version, Response answer) {
  put(key, version, std::make_shared<const Response>(std::move(answer)));
}

void AnswerCache::put(const std::string& key, std::uint64_t version, std::shared_ptr<const Response> answer) {
  const std::size_t size = sizeOf(key, *answer);
  // One answer may take a quarter of the room at most, so that it never empties the rest.
  if (size > maxBytes_ / 4) return;
  std::lock_guard lk(mu_);
  if (version < version_) return;  // rendered before a write that a newer answer has seen
  if (version > version_) {
    // Versions only grow, so older answers can never be served again.
    slots_.clear();
    order_.clear();
    bytes_ = 0;
    version_ = version;
  }
  if (auto it = slots_.find(key); it != slots_.end()) drop(it);
  while (bytes_ + size > maxBytes_ && !order_.empty()) drop(slots_.find(*order_.front()));
  auto it = slots_.try_emplace(key).first;
  order_.push_back(&it->first);
  it->second = Slot{std::move(answer), Clock::now(), size, std::prev(order_.end())};
  bytes_ += size;
}

namespace {

std::string keyOf(const Request& req) {
  const Identity& who = req.identity;
  std::string key;
  key.reserve(req.target.size() + who.userId.size() + who.deviceTokenId.size() + 32);
  for (const std::string* part : {&who.userId, &who.userRole, &who.deviceKind, &who.deviceTokenId,
                                  &who.userEmail, &req.target}) {
    key += *part;
    key += '\n';
  }
  key += who.allowPaidAPI ? '1' : '0';
  return key;
}

}  // namespace

Middleware keptAnswers(std::shared_ptr<AnswerCache> cache, DataVersion version) {
  return [cache = std::move(cache), version = std::move(version)](Request& req, const Next& next) {
    const std::optional<std::uint64_t> current = version();
    if (!current) return next(req);
    const std::string key = keyOf(req);
    bool waited = false;
    if (auto awaited = std::exchange(req.awaited, nullptr)) {
      if (auto answer = awaited->answer()) {
        cache->noteShared();
        return *answer;
      }
      waited = true;
    }
    if (auto hit = cache->find(key, *current)) return *hit;  // shares the bytes, copies no body
    // After a wait, any render under way began after this request came.
    auto [render, mine] = cache->join(key, *current, waited);
    if (!mine) {
      Response wait;
      wait.awaiting = std::move(render);
      return wait;
    }
    // Whatever happens below, the waiters are let go.
    struct Finish {
      AnswerCache& cache;
      const std::string& key;
      const std::shared_ptr<SharedRender>& render;
      std::shared_ptr<const Response> answer;
      ~Finish() { cache.finish(key, render, std::move(answer)); }
    } finish{*cache, key, render, nullptr};
    Response answer = next(req);
    if (answer.status == 200) {
      if (!answer.sharedBody) answer.sharedBody = std::make_shared<const std::string>(std::move(answer.body));
      answer.body.clear();
      // One copy, kept and shared with the waiters.
      finish.answer = std::make_shared<const Response>(answer);
      cache->put(key, *current, finish.answer);
    }
    return answer;
  };
}

}  // namespace wl::http
