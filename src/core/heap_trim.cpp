#include "core/heap_trim.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wl::heap {

std::size_t freeHeldBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

void trimNow() { malloc_trim(0); }

void startTrimmer(std::chrono::milliseconds period, std::size_t threshold) {
  static std::once_flag once;
  std::call_once(once, [=] {
    // Lives as long as the process; the stop request at exit ends the wait at once.
    static std::jthread task([=](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      for (;;) {
        wake.wait_for(lock, stop, period, [] { return false; });
        if (stop.stop_requested()) return;
        if (freeHeldBytes() > threshold) trimNow();
      }
    });
  });
}

}  // namespace wl::heap
