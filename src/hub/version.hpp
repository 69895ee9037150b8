#pragma once
// Comparing release versions. A version is dot-separated decimal integers, optionally after
// one leading "v" ("v1.10.0"); anything else (empty, "dev", a pre-release suffix such as
// "0.5.0-beta") does not parse and is never newer. Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace wl::hub::version {

// Trims surrounding white space and removes one leading "v".
std::string Normalize(std::string_view v);

// Whether `a` is newer than `b`: parts compared from the left, a missing part counting as 0.
// False when either does not parse or both are equal.
bool IsNewer(std::string_view a, std::string_view b);

}  // namespace wl::hub::version
