#pragma once
// The largest trip document an import takes (trip_transfer.cpp): a larger one is refused
// before anything is written, since its rows are all written in one transaction (on SQLite,
// holding the only writer).
#include <cstddef>
#include <string>

namespace wl::handler {

struct ImportLimits {
  std::size_t places = 10000;
  std::size_t stops = 20000;  // trip places
  std::size_t slots = 20000;
};

// The refusal of a document beyond `limits`, naming them.
inline std::string importTooLargeMessage(const ImportLimits& limits) {
  return "import too large: at most " + std::to_string(limits.places) + " places, " +
         std::to_string(limits.stops) + " stops and " + std::to_string(limits.slots) + " slots";
}

}  // namespace wl::handler
