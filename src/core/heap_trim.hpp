#pragma once
// After a burst of large answers the allocator keeps the freed memory in its arenas (one per
// worker thread), so the process stays at its peak size long after the burst. A small
// background task hands free memory back to the system once enough of it has piled up.
#include <chrono>
#include <cstddef>

namespace wl::heap {

// Starts the task once per process (later calls do nothing). Every `period` it asks the
// allocator how much free memory it holds and trims when that exceeds `threshold` bytes.
void startTrimmer(std::chrono::milliseconds period = std::chrono::seconds(1),
                  std::size_t threshold = std::size_t{16} << 20);

// Free bytes the allocator holds, and one trim of every arena now; for the task and tests.
std::size_t freeHeldBytes();
void trimNow();

}  // namespace wl::heap
