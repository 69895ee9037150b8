/*
 * Counts held and waiting slots under one mutex; a Slot's destructor hands its slot back and wakes
 * one waiter.
 */
#include "photo/render_gate.hpp"

namespace wl::photo {

RenderGate::Slot::~Slot() {
  if (gate_) gate_->leave();
}

RenderGate::Slot RenderGate::enter() {
  std::unique_lock lock(mu_);
  if (inUse_ >= running_) {
    if (queued_ >= waiting_) throw BusyError();
    ++queued_;
    // Retested on waking, since a newcomer may take the freed slot first.
    freed_.wait(lock, [&] { return inUse_ < running_; });
    --queued_;
  }
  ++inUse_;
  return Slot(*this);
}

std::size_t RenderGate::waiting() const {
  std::lock_guard lock(mu_);
  return queued_;
}

void RenderGate::leave() {
  {
    std::lock_guard lock(mu_);
    --inUse_;
  }
  freed_.notify_one();
}

}  // namespace wl::photo
