/*
 * Parses numeric IP text into one normal form, so that different spellings of an address give the
 * same string or limiter key.
 */
#include "http/client_address.hpp"

#include <boost/asio/ip/address.hpp>

namespace wl::http {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> parse(std::string_view text) {
  boost::system::error_code ec;
  ip::address addr = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (addr.is_v6()) {
    const ip::address_v6 v6 = addr.to_v6();
    // Without this, IPv4-mapped addresses would all share the limiter key "::/64", as their first
    // eight bytes are zero.
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
    return ip::address_v6(v6.to_bytes());  // without the zone
  }
  return addr;
}

}  // namespace

std::optional<std::string> canonicalAddress(std::string_view text) {
  auto addr = parse(text);
  if (!addr) return std::nullopt;
  return addr->to_string();
}

std::string limiterKey(std::string_view clientIp) {
  auto addr = parse(clientIp);
  if (!addr) return std::string(clientIp);
  if (addr->is_v4()) return addr->to_string();
  ip::address_v6::bytes_type bytes = addr->to_v6().to_bytes();
  // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace wl::http
