#pragma once
// Session tokens: compact JSON Web Tokens signed with HMAC-SHA256 (HS256) only.
// Pure functions; thread-safe.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wl::auth {

// header.payload.signature with header {"alg":"HS256","typ":"JWT"} and `claims` as payload.
std::string signSessionJWT(const boost::json::object& claims, std::string_view key);

// The claims of a token whose header says alg "HS256" and whose signature matches under
// `key`; nullopt otherwise. Registered time claims are checked when present (numeric
// required): exp must be after `nowUnix`, nbf and iat not after it. A token without exp
// does not expire. An empty key verifies nothing.
std::optional<boost::json::object> verifySessionJWT(std::string_view token, std::string_view key,
                                                    std::int64_t nowUnix);

}  // namespace wl::auth
