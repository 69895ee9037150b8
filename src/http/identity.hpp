#pragma once
// The caller's identity, set by the authentication middleware on every /api request. The same
// value the operations below the handlers take (core/caller.hpp).
#include "core/caller.hpp"

namespace wl::http {

using Identity = ::wl::Caller;

}  // namespace wl::http
