#include "app/shutdown.hpp"

#include <signal.h>
#include <unistd.h>

#include "core/log.hpp"

namespace wl::app {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

ShutdownSignals::ShutdownSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ShutdownSignals::start(std::function<void(const char* signal)> onFirst) {
  waiter_ = std::thread([onFirst = std::move(onFirst)] {
    const sigset_t set = stopSignals();
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    // The clean stop runs on its own thread so this one can still hear a second signal.
    std::thread([onFirst, sig] { onFirst(sig == SIGTERM ? "SIGTERM" : "SIGINT"); }).detach();
    if (sigwait(&set, &sig) != 0) return;
    log::warn("second stop signal, exiting at once");
    ::_exit(1);
  });
  waiter_.detach();
}

}  // namespace wl::app
