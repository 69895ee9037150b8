#pragma once
// Waiting that a shutdown can cut short. Background tasks run on std::jthread; their loops wait
// with sleepFor, so destroying (or request_stop on) the thread ends them at once instead of
// after a full period, and no task keeps the process alive.
#include <chrono>
#include <stop_token>

namespace wl {

// Waits `d` or until `stop` is requested, whichever comes first. Returns true when the full
// time passed, false when stopped. Safe from any thread.
bool sleepFor(const std::stop_token& stop, std::chrono::milliseconds d);

}  // namespace wl
