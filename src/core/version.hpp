#pragma once
// The version of this server build, as reported to clients and compared with the newest release.
#include <string_view>

namespace wl {

inline constexpr std::string_view kServerVersion = "0.4.1";

}  // namespace wl
