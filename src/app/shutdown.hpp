#pragma once
// Stopping on a signal. The process blocks SIGTERM and SIGINT before it starts any thread (so
// every thread inherits the mask) and one thread of ShutdownSignals waits for them: the first
// runs the clean stop it was given, a second ends the process at once with status 1.
#include <chrono>
#include <functional>
#include <thread>

namespace wl::app {

// How long requests in flight may run on after the signal.
inline constexpr std::chrono::seconds kDrainLimit{10};

class ShutdownSignals {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread. REQUIRES: no other thread exists yet.
  ShutdownSignals();
  // Starts waiting; `onFirst` runs on the waiting thread with the signal's name.
  void start(std::function<void(const char* signal)> onFirst);

 private:
  std::thread waiter_;  // detached: it may sit in sigwait while the process ends
};

}  // namespace wl::app
