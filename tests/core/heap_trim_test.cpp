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

// Samples in order (MB in use, MB free) → the decision for each; threshold 16 MB, quiet
// below 1 MB of movement, floor 2 MB free.
TEST(HeapTrim, TrimsWhileMuchIsFreeAndOnceWhenTheHeapGoesQuiet) {
  constexpr std::size_t MB = std::size_t{1} << 20;
  constexpr Trim no = Trim::none, burst = Trim::burst, quiet = Trim::quiet;
  struct Step {
    std::size_t inUse, free;
    Trim trim;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a busy heap with little free memory is left alone", {{10, 1, no}, {30, 1, no}, {20, 1, no}}},
      {"much free memory on a busy heap trims every time", {{10, 1, no}, {40, 20, burst}, {60, 25, burst}, {30, 3, no}}},
      {"a heap that stops moving after a peak trims once", {{80, 10, no}, {20, 12, no}, {20, 12, quiet}, {20, 12, no}, {20, 12, no}}},
      {"quiet with much free memory: one quiet trim, then bursts", {{20, 30, burst}, {20, 30, quiet}, {20, 30, burst}}},
      {"quiet with almost nothing free does not trim", {{20, 1, no}, {20, 1, no}}},
      {"moving again, then quiet again, trims again", {{20, 5, no}, {20, 5, quiet}, {40, 5, no}, {40, 6, quiet}}},
  };
  for (const auto& c : cases) {
    TrimPolicy policy(16 * MB, 1 * MB, 2 * MB);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(policy.next({s.inUse * MB, s.free * MB}), s.trim) << c.what << ", sample " << i;
    }
  }
}

}  // namespace
}  // namespace wl::heap
