#pragma once
// After a burst of large answers the allocator keeps the freed memory in its arenas (one per
// worker thread), so the process stays at its peak size long after the burst. A small
// background task hands free memory back to the system: when enough of it has piled up since
// the last trim, and once the heap stops changing (the server went quiet after a peak).
#include <chrono>
#include <cstddef>
#include <optional>

namespace wl::heap {

// What the allocator holds: bytes in use and bytes free (all arenas).
struct HeapSample {
  std::size_t inUse = 0;
  std::size_t free = 0;
};

// The task's decision, one sample a period. Trims when the free bytes grew by more than
// `threshold` since the last trim (a burst), or when the bytes in use moved by less than
// `quiet` since the previous sample while more than `floor` bytes are free and nothing was
// trimmed since the heap last moved (the server went idle after a peak). Not thread-safe.
class TrimPolicy {
 public:
  TrimPolicy(std::size_t threshold, std::size_t quiet, std::size_t floor)
      : threshold_(threshold), quiet_(quiet), floor_(floor) {}
  bool shouldTrim(HeapSample now);

 private:
  std::size_t threshold_, quiet_, floor_;
  std::optional<std::size_t> lastInUse_;
  std::size_t freeAtTrim_ = 0;
  bool trimmedWhileQuiet_ = false;
};

// Starts the task once per process (later calls do nothing): a sample every `period`, and a
// trim of every arena when TrimPolicy says so. It also caps the allocator's arenas at
// `arenas`: with one per thread, free memory scattered over many of them is never reused.
void startTrimmer(std::chrono::milliseconds period = std::chrono::seconds(1),
                  std::size_t threshold = std::size_t{16} << 20, int arenas = 4);

// The allocator's figures now, and one trim of every arena; for the task and tests.
HeapSample sample();
std::size_t freeHeldBytes();
void trimNow();

}  // namespace wl::heap
