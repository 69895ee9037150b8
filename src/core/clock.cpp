/*
 * Adapts wl::now() to the Clock interface through one shared object, built on first use.
 */
#include "core/clock.hpp"

namespace wl {
namespace {

class SystemClock final : public Clock {
 public:
  Time now() const override { return wl::now(); }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace wl
