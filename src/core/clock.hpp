#pragma once
// The source of "now" for everything the server stamps or compares with stored times (row
// timestamps, expiries, reminders). Passed in rather than read from a global, so tests can set
// the time. Implementations are safe from any thread.
#include "core/time.hpp"

namespace wl {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
};

// The real wall clock (UTC). Lives for the whole process.
const Clock& systemClock();

}  // namespace wl
