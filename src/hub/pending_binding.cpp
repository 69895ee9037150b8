/*
 * Keeps one optional binding behind a mutex for the whole process.
 */
#include "hub/pending_binding.hpp"

#include <mutex>

namespace wl::hub {
namespace {

struct Holder {
  std::mutex mu;
  std::optional<PendingBinding> binding;  // guarded by mu
};

// A function-local static is initialised once, even when several threads make the first call.
Holder& holder() {
  static Holder h;
  return h;
}

}  // namespace

void setPendingBinding(PendingBinding binding) {
  std::lock_guard lock(holder().mu);
  holder().binding = std::move(binding);
}

void clearPendingBinding() {
  std::lock_guard lock(holder().mu);
  holder().binding.reset();
}

std::optional<PendingBinding> pendingBinding() {
  std::lock_guard lock(holder().mu);
  // The copy is made before the lock is released.
  return holder().binding;
}

}  // namespace wl::hub
