/*
 * Keeps rendered 200 answers in memory, filed by caller and target and valid for one data version
 * of the database. cachedRead wraps a handler: it builds the key, reads the version, tries find,
 * and on a miss runs the handler and stores the result with put. The mutex guards slots_, version_
 * and bytes_, and bytes_ must stay the sum of body and key sizes over the slots.
 */
#include "handler/answer_cache.hpp"

#include "db/database.hpp"
#include "http/request.hpp"

namespace wl::handler {

std::shared_ptr<const http::Response> AnswerCache::find(const std::string& key,
                                                        std::uint64_t version) const {
  std::lock_guard lk(mu_);
  if (version != version_) return nullptr;
  auto it = slots_.find(key);
  // An expired slot is only passed over here; it keeps its bytes until it is replaced or the map
  // is cleared.
  if (it == slots_.end() || Clock::now() - it->second.stored > maxAge_) return nullptr;
  hits_.fetch_add(1, std::memory_order_relaxed);
  return it->second.answer;
}

void AnswerCache::clear() {
  std::lock_guard lk(mu_);
  slots_.clear();
  bytes_ = 0;
}

void AnswerCache::put(const std::string& key, std::uint64_t version, http::Response answer) {
  const std::size_t size = answer.content().size() + key.size();
  // One answer may take at most a quarter of the budget: with maxBytes_ at 1000, 250 bytes are
  // stored and 251 are not. It therefore fits after the map is emptied below.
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
  // Subtract the replaced answer's size before it is overwritten. A newly inserted slot has no
  // answer yet, hence the test.
  if (!inserted) bytes_ -= it->second.answer->content().size() + key.size();
  it->second = Slot{std::make_shared<const http::Response>(std::move(answer)), Clock::now()};
  bytes_ += size;
}

namespace {

// The caller's identity is part of the key, so an answer rendered for one caller is not served to
// another. The newlines keep neighbouring parts apart: "ab", "c" and "a", "bc" would otherwise
// join to the same text.
std::string keyOf(const http::Request& req) {
  const http::Identity& who = req.identity;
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

http::Handler cachedRead(std::shared_ptr<AnswerCache> cache, db::Database& db, http::Handler read) {
  return [cache = std::move(cache), &db, read = std::move(read)](http::Request& req) {
    const std::string key = keyOf(req);
    // Read the version before running the handler. A write during the read then leaves the answer
    // filed under the old version, where later requests do not find it; a version read afterwards
    // could label old data as current.
    const auto versions = db.currentVersions();
    if (!versions) return read(req);
    const std::uint64_t version = versions->data;
    if (auto hit = cache->find(key, version)) return *hit;  // shares the bytes, copies no body
    http::Response answer = read(req);
    if (answer.status == 200) {
      // Moving the body into a shared string lets the cached copy and the returned answer use the
      // same bytes.
      if (!answer.sharedBody) answer.sharedBody = std::make_shared<const std::string>(std::move(answer.body));
      answer.body.clear();
      cache->put(key, version, answer);
    }
    return answer;
  };
}

}  // namespace wl::handler
