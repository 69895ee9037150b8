/*
 * Keeps search results in a map with their store time and judges age against the `now` each caller
 * passes in. Expired entries leave when get() meets them or when put() finds the map full; no
 * timer runs.
 */
#include "outside/nearby_cache.hpp"

#include <algorithm>
#include <cstdio>

namespace wl::outside {

std::optional<std::vector<PlaceSearchResult>> NearbyCache::get(const std::string& key, Time now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (now - it->second.at >= kTTL) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.results;
}

void NearbyCache::put(const std::string& key, std::vector<PlaceSearchResult> results, Time now) {
  std::lock_guard lock(mu_);
  // Erasing first lets emplace store the new value, and refreshing a key in a full cache then
  // evicts nothing else.
  entries_.erase(key);
  if (entries_.size() >= maxEntries_) evict(now);
  entries_.emplace(key, Entry{std::move(results), now});
}

std::size_t NearbyCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// REQUIRES: mu_ held. Drops expired entries; if that frees nothing, the oldest tenth.
void NearbyCache::evict(Time now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.at >= kTTL; });
  if (entries_.size() < maxEntries_) return;
  std::vector<std::pair<Time, std::string>> byAge;
  byAge.reserve(entries_.size());
  for (const auto& [k, e] : entries_) byAge.emplace_back(e.at, k);
  // With 10000 entries 1000 go, with 5 one goes. nth_element moves the oldest `drop` entries to
  // the front without a full sort.
  const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 10);
  std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(drop - 1), byAge.end());
  for (std::size_t i = 0; i < drop; ++i) entries_.erase(byAge[i].second);
}

// Nearby searches share a key: coordinates are rounded to three decimals, and radii 1500 and 1599
// both give 15.
std::string nearbyCacheKey(double lat, double lng, std::string_view googleType, long long radius, long long limit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f:%.3f:", lat, lng);
  return buf + std::string(googleType) + ":" + std::to_string(radius / 100) + ":" + std::to_string(limit);
}

}  // namespace wl::outside
