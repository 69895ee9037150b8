#pragma once
// Bearer-token formats and their hashing. A device token is kDeviceTokenPrefix + 64 lower-case
// hex characters (32 random bytes); an API token is kAPITokenPrefix + the same. The server
// stores only hashToken() of a token. Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace wl::auth {

// Neither prefix is a beginning of the other, so the prefix alone decides the kind.
inline constexpr std::string_view kDeviceTokenPrefix = "wld_";
inline constexpr std::string_view kAPITokenPrefix = "wlk_";

// SHA-256 of the token's bytes (prefix included) as 64 lower-case hex characters.
std::string hashToken(std::string_view token);

struct MintedToken {
  std::string token;  // the secret, shown to its holder once
  std::string hash;   // hashToken(token), what is stored
};

// Fresh tokens from the cryptographic random source. Throw std::runtime_error when the
// random source fails.
MintedToken mintDeviceToken();
MintedToken mintAPIToken();

}  // namespace wl::auth
