#include "auth/identity_cache.hpp"

namespace wl::auth {

std::optional<IdentityCache::Entry> IdentityCache::find(const std::string& key,
                                                        std::uint64_t version) const {
  std::lock_guard lk(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end() || it->second.version != version) return std::nullopt;
  return it->second.entry;
}

void IdentityCache::put(const std::string& key, std::uint64_t version, Entry e) {
  std::lock_guard lk(mu_);
  // Stale entries are dropped wholesale rather than tracked one by one: after a write to the
  // identity tables every entry is stale anyway.
  if (slots_.size() >= capacity_) slots_.clear();
  slots_.insert_or_assign(key, Slot{std::move(e), version});
}

}  // namespace wl::auth
