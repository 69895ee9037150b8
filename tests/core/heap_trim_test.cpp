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

}  // namespace
}  // namespace wl::heap
