#include "core/stop.hpp"

#include <condition_variable>
#include <mutex>

namespace wl {

bool sleepFor(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The stop callback of the token wakes the wait; nothing else notifies it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace wl
