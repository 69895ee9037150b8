#pragma once
// URL text pieces the outside clients need. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::outside {

// Form encoding of one value: letters, digits and "-_.~" stay, space becomes "+", every other
// byte "%XX" (upper-case hex).
std::string formEncode(std::string_view text);

// "k1=v1&k2=v2…" with every key and value form-encoded, in the order given.
std::string formQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-decoding of a path segment ("+" stays "+"); nullopt when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> pathUnescape(std::string_view text);

// `text` read whole as a decimal number; 0 when it is not one.
double parseDecimalOr0(std::string_view text);

// `base` (a service's base URL, with or without a trailing "/") joined with `path` ("/v1/…").
std::string joinUrl(std::string_view base, std::string_view path);

}  // namespace wl::outside
