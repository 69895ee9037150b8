#pragma once
// Parsing of .env text. Loading into the environment is `wl::loadDotEnv` in config.hpp.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl {

// Name/value pairs in file order. No escapes, expansion or `export` handling: a matching
// pair of surrounding quotes is the only thing removed from a value.
std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view content);

}  // namespace wl
