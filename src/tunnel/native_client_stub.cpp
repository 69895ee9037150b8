// Stands in for the built-in tunnel client until it is linked in.
#include <stdexcept>

#include "tunnel/client.hpp"

namespace wl::tunnel {

std::unique_ptr<TunnelClient> makeNativeTunnelClient(const TunnelConfig&) {
  throw std::runtime_error("built-in tunnel client not available");
}

}  // namespace wl::tunnel
