#include "core/heap_trim.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wl::heap {

bool TrimPolicy::shouldTrim(HeapSample now) {
  const bool quiet = lastInUse_ && (now.inUse > *lastInUse_ ? now.inUse - *lastInUse_ : *lastInUse_ - now.inUse) < quiet_;
  lastInUse_ = now.inUse;
  if (!quiet) trimmedWhileQuiet_ = false;
  // Free chunks stay counted as free after a trim has handed their pages back: only what
  // piled up since then is new.
  if (now.free < freeAtTrim_) freeAtTrim_ = now.free;
  bool trim = now.free - freeAtTrim_ > threshold_;
  if (quiet && !trimmedWhileQuiet_ && now.free > floor_) {
    trim = true;
    trimmedWhileQuiet_ = true;
  }
  if (trim) freeAtTrim_ = now.free;
  return trim;
}

HeapSample sample() {
  const struct mallinfo2 info = mallinfo2();
  return {info.uordblks + info.hblkhd, info.fordblks};
}

std::size_t freeHeldBytes() { return sample().free; }

void trimNow() { malloc_trim(0); }

void startTrimmer(std::chrono::milliseconds period, std::size_t threshold, int arenas) {
  static std::once_flag once;
  std::call_once(once, [=] {
    mallopt(M_ARENA_MAX, arenas);
    // Lives as long as the process; the stop request at exit ends the wait at once.
    static std::jthread task([=](std::stop_token stop) {
      TrimPolicy policy(threshold, std::size_t{256} << 10, std::size_t{1} << 20);
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      for (;;) {
        wake.wait_for(lock, stop, period, [] { return false; });
        if (stop.stop_requested()) return;
        if (policy.shouldTrim(sample())) trimNow();
      }
    });
  });
}

}  // namespace wl::heap
