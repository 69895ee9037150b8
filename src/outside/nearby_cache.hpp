#pragma once
// The nearby-search cache: answers of paid nearby searches kept for 30 minutes under a coarse
// key, shared by all request threads (one mutex; each operation is atomic). Bounded: beyond
// kMaxEntries a store first drops expired entries, then the oldest ones, so distinct keys
// cannot grow it without limit. Two simultaneous misses for one key both call Google; the
// later store wins.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "outside/place_search.hpp"

namespace wl::outside {

class NearbyCache {
 public:
  static constexpr std::chrono::minutes kTTL{30};
  static constexpr std::size_t kMaxEntries = 10000;

  explicit NearbyCache(std::size_t maxEntries = kMaxEntries) : maxEntries_(maxEntries) {}

  // The results stored under `key` when younger than kTTL at `now`; an older entry is removed.
  std::optional<std::vector<PlaceSearchResult>> get(const std::string& key, Time now);
  void put(const std::string& key, std::vector<PlaceSearchResult> results, Time now);
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<PlaceSearchResult> results;
    Time at;
  };
  void evict(Time now);

  const std::size_t maxEntries_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// "%.3f:%.3f:%s:%d:%d" of latitude, longitude, Google type, radius / 100 and limit.
std::string nearbyCacheKey(double lat, double lng, std::string_view googleType, long long radius, long long limit);

}  // namespace wl::outside
