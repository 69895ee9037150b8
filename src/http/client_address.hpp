#pragma once
// The address a request's client is known by, and the key abuse limits count it under.
// Pure functions of their text; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace wl::http {

// `text` as a numeric IP address in the form the server records: IPv4 dotted, IPv6
// compressed without a zone, an IPv4-mapped IPv6 address as the IPv4 address it stands for;
// nullopt when `text` is not a numeric address.
std::optional<std::string> canonicalAddress(std::string_view text);

// The key a client is limited under: an IPv4 address itself, an IPv6 address by its /64
// prefix (e.g. "2001:db8:1:2::/64"), since one home or host is handed a whole /64 and can
// pick any address in it; any other text as it is.
std::string limiterKey(std::string_view clientIp);

}  // namespace wl::http
