#pragma once
// After a burst of large answers the allocator keeps the freed memory in its arenas (one per
// worker thread), so the process stays at its peak size long after the burst. A small
// background task hands free memory back to the system: when enough of it has piled up since
// the last trim, and once the heap stops changing (the server went quiet after a peak).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace wl::heap {

// What the allocator holds: bytes in use and bytes free (all arenas).
struct HeapSample {
  std::size_t inUse = 0;
  std::size_t free = 0;
};

enum class Trim { none, burst, quiet };

// The task's decision, one sample a period: `burst` while more than `threshold` bytes are
// free; `quiet` once when the bytes in use moved by less than `quiet` since the previous
// sample (the server went idle after a peak) while more than `floor` are free, and again only
// after the heap has moved. Not thread-safe.
class TrimPolicy {
 public:
  TrimPolicy(std::size_t threshold, std::size_t quiet, std::size_t floor)
      : threshold_(threshold), quiet_(quiet), floor_(floor) {}
  Trim next(HeapSample now);

 private:
  std::size_t threshold_, quiet_, floor_;
  std::optional<std::size_t> lastInUse_;
  bool trimmedWhileQuiet_ = false;
};

// While it lives, `release` runs on the task's thread before each quiet trim, to hand back
// what other layers keep for speed (the database's page caches). At most one at a time; the
// destructor waits for a run under way, so what `release` uses may go right after it.
class QuietRelease {
 public:
  explicit QuietRelease(std::function<void()> release);
  ~QuietRelease();
  QuietRelease(const QuietRelease&) = delete;
  QuietRelease& operator=(const QuietRelease&) = delete;
};

// Starts the task once per process (later calls do nothing): a sample every `period`, and a
// trim of every arena when TrimPolicy says so.
void startTrimmer(std::chrono::milliseconds period = std::chrono::seconds(1),
                  std::size_t threshold = std::size_t{16} << 20);

// The allocator's figures now, and one trim of every arena; for the task and tests.
HeapSample sample();
std::size_t freeHeldBytes();
void trimNow();

}  // namespace wl::heap
