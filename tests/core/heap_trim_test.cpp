#include "core/heap_trim.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wl::heap {
namespace {

long residentKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Many small blocks freed on a worker thread: the pattern of a large answer built and dropped
// by a request, which the allocator keeps in that thread's arena.
// A few blocks that outlive the answer pin the arena, so it cannot simply shrink from the top.
TEST(HeapTrim, FreedMemoryOfAWorkerArenaGoesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the one whose arenas this trims";
#endif
  std::vector<std::unique_ptr<char[]>> survivors;
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 150000; ++i) {
      blocks.emplace_back(new char[400]);
      for (int j = 0; j < 400; j += 64) blocks.back()[j] = 1;  // touched, so resident
    }
    for (std::size_t i = 0; i < blocks.size(); i += 1000) survivors.push_back(std::move(blocks[i]));
    survivors.emplace_back(new char[400]);  // above everything freed
  }).join();
  ASSERT_GT(freeHeldBytes(), std::size_t{40} << 20) << "the allocator did not keep the freed blocks";
  const long before = residentKb();
  trimNow();
  const long after = residentKb();
  EXPECT_LT(after, before - 30 * 1024)
      << "RSS " << before << " kB before the trim, " << after << " kB after";
}

// Samples in order (MB in use, MB free) → whether each one trims; threshold 16 MB, quiet
// below 1 MB of movement, floor 2 MB free.
TEST(HeapTrim, TrimsAfterABurstAndOnceWhenTheHeapGoesQuiet) {
  constexpr std::size_t MB = std::size_t{1} << 20;
  struct Step {
    std::size_t inUse, free;
    bool trims;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a busy heap with little free memory is left alone", {{10, 1, false}, {30, 1, false}, {20, 1, false}}},
      {"free memory piling up past the threshold trims", {{10, 1, false}, {40, 20, true}, {60, 25, false}}},
      {"after a trim only what piles up since counts", {{40, 20, true}, {60, 30, false}, {10, 37, true}, {70, 40, false}}},
      {"a heap that stops moving after a peak trims once", {{80, 10, false}, {20, 12, false}, {20, 12, true}, {20, 12, false}, {20, 12, false}}},
      {"quiet with almost nothing free does not trim", {{20, 1, false}, {20, 1, false}}},
      {"moving again, then quiet again, trims again", {{20, 5, false}, {20, 5, true}, {40, 5, false}, {40, 6, true}}},
  };
  for (const auto& c : cases) {
    TrimPolicy policy(16 * MB, 1 * MB, 2 * MB);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(policy.shouldTrim({s.inUse * MB, s.free * MB}), s.trims) << c.what << ", sample " << i;
    }
  }
}

}  // namespace
}  // namespace wl::heap
