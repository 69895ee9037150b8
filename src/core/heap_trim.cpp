/*
 * A background thread samples the allocator each period and asks TrimPolicy whether to trim. On a
 * quiet verdict it first runs the registered release hook, so that the memory the hook frees goes
 * back to the system in the same trim.
 */
#include "core/heap_trim.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wl::heap {

Trim TrimPolicy::next(HeapSample now) {
  // The first sample has no predecessor and so is not quiet. The sizes are unsigned, hence larger
  // minus smaller.
  const bool quiet = lastInUse_ && (now.inUse > *lastInUse_ ? now.inUse - *lastInUse_ : *lastInUse_ - now.inUse) < quiet_;
  lastInUse_ = now.inUse;
  if (!quiet) trimmedWhileQuiet_ = false;
  if (quiet && !trimmedWhileQuiet_ && now.free > floor_) {
    trimmedWhileQuiet_ = true;
    return Trim::quiet;
  }
  return now.free > threshold_ ? Trim::burst : Trim::none;
}

namespace {
std::mutex releaseMu;
std::function<void()> releaseHook;  // GUARDED_BY(releaseMu)

void runRelease() {
  // Held while the hook runs, so a hook that creates or destroys a QuietRelease would deadlock.
  std::lock_guard lk(releaseMu);
  if (releaseHook) releaseHook();
}
}  // namespace

QuietRelease::QuietRelease(std::function<void()> release) {
  std::lock_guard lk(releaseMu);
  releaseHook = std::move(release);
}

QuietRelease::~QuietRelease() {
  std::lock_guard lk(releaseMu);
  releaseHook = nullptr;
}

HeapSample sample() {
  const struct mallinfo2 info = mallinfo2();
  // Directly mapped blocks are missing from uordblks, so they are added.
  return {info.uordblks + info.hblkhd, info.fordblks};
}

std::size_t freeHeldBytes() { return sample().free; }

void trimNow() { malloc_trim(0); }

void startTrimmer(std::chrono::milliseconds period, std::size_t threshold) {
  static std::once_flag once;
  std::call_once(once, [=] {
    // Lives as long as the process; the stop request at exit ends the wait at once.
    static std::jthread task([=](std::stop_token stop) {
      TrimPolicy policy(threshold, std::size_t{256} << 10, std::size_t{1} << 20);
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      for (;;) {
        // The predicate is constantly false: only the period or a stop request ends the wait.
        wake.wait_for(lock, stop, period, [] { return false; });
        if (stop.stop_requested()) return;
        const Trim t = policy.next(sample());
        if (t == Trim::quiet) runRelease();
        if (t != Trim::none) trimNow();
      }
    });
  });
}

}  // namespace wl::heap
