/*
 * Mints and hashes bearer tokens; the hash covers the prefix, so a lookup can hash a credential
 * exactly as it arrives, without stripping anything.
 */
#include "auth/tokens.hpp"

#include "core/crypto.hpp"

namespace wl::auth {

namespace {

MintedToken mint(std::string_view prefix) {
  MintedToken t;
  t.token = std::string(prefix) + crypto::randomHex(32);
  t.hash = hashToken(t.token);
  return t;
}

}  // namespace

std::string hashToken(std::string_view token) { return crypto::sha256Hex(token); }

MintedToken mintDeviceToken() { return mint(kDeviceTokenPrefix); }
MintedToken mintAPIToken() { return mint(kAPITokenPrefix); }

}  // namespace wl::auth
