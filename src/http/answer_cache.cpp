#include "http/answer_cache.hpp"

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

void AnswerCache::clear() {
  std::lock_guard lk(mu_);
  slots_.clear();
  bytes_ = 0;
}

void AnswerCache::put(const std::string& key, std::uint64_t version, Response answer) {
  const std::size_t size = answer.content().size() + key.size();
  if (size > maxBytes_ / 4) return;
  std::lock_guard lk(mu_);
  if (version < version_) return;  // rendered before a write that a newer answer has seen
  if (version > version_ || bytes_ + size > maxBytes_) {
    // Versions only grow, so older answers can never be served again; when full, starting
    // over is cheaper than tracking use.
    slots_.clear();
    bytes_ = 0;
    version_ = version;
  }
  auto [it, inserted] = slots_.try_emplace(key);
  if (!inserted) bytes_ -= it->second.answer->content().size() + key.size();
  it->second = Slot{std::make_shared<const Response>(std::move(answer)), Clock::now()};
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
    if (auto hit = cache->find(key, *current)) return *hit;  // shares the bytes, copies no body
    Response answer = next(req);
    if (answer.status == 200) {
      if (!answer.sharedBody) answer.sharedBody = std::make_shared<const std::string>(std::move(answer.body));
      answer.body.clear();
      cache->put(key, *current, answer);
    }
    return answer;
  };
}

}  // namespace wl::http
