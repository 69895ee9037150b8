#pragma once
// Resolution of a pasted map link: follow its redirects, then read coordinates and a place
// name from the final URL and the start of the page. The patterns are compiled once (RE2:
// linear-time matching, whatever the page holds). Thread-safe.
//
// Fetching is guarded against server-side request forgery: unless private addresses are
// allowed, every hop must connect to a public address (checked on the socket actually opened,
// so a second DNS answer cannot slip in); a refusal fails like any other fetch.
#include <optional>
#include <string>
#include <string_view>

namespace wl::outside {

inline constexpr std::size_t kLinkPageBytes = 200 * 1024;

struct LinkFacts {
  std::optional<double> lat, lng;  // both or neither
  std::optional<std::string> name;
};

// Coordinates and name found in a final URL and a page body (pure).
LinkFacts linkFacts(std::string_view finalUrl, std::string_view body);

struct ResolvedLink {
  std::string url;  // the final URL after redirects
  LinkFacts facts;
};

// Fetches `url` (10 s for everything, at most 10 redirects, 200 KiB of the final page).
// Throws outside::Error when it cannot be fetched, including a refused address.
ResolvedLink resolveLink(const std::string& url, bool allowPrivateAddresses);

}  // namespace wl::outside
