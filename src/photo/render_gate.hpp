#pragma once
// Bounds the photo renders running at once: decoding and shrinking take memory and cores that
// uploads arriving together must not multiply. A render over the limit waits its turn, up to
// a bound of waiting ones; past that it is refused at once, so waiting uploads cannot tie up
// every worker thread. Thread-safe; shared by everything that renders.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace wl::photo {

// Every slot is taken and `waiting` renders already wait.
struct BusyError : std::runtime_error {
  BusyError() : std::runtime_error("too many photos are being processed") {}
};

class RenderGate {
 public:
  RenderGate(std::size_t running, std::size_t waiting) : running_(running), waiting_(waiting) {}

  // A held slot; freed when it goes.
  class Slot {
   public:
    explicit Slot(RenderGate& gate) : gate_(&gate) {}
    Slot(Slot&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    RenderGate* gate_;
  };

  // A slot, once one is free. Throws BusyError without waiting when `waiting` others wait.
  Slot enter();
  // Renders waiting for a slot now.
  std::size_t waiting() const;

 private:
  void leave();
  const std::size_t running_;
  const std::size_t waiting_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t inUse_ = 0;
  std::size_t queued_ = 0;
};

}  // namespace wl::photo
