/*
 * Checks how device and API tokens are minted and hashed. A token is a prefix followed by 64
 * lower-case hex digits, and its hash is the SHA-256 of the whole text, prefix included.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace wl::auth {
namespace {

// True for an empty string as well, so the caller checks the length separately.
bool isLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(Tokens, PrefixesAreDistinctAndNeitherStartsTheOther) {
  EXPECT_NE(kDeviceTokenPrefix, kAPITokenPrefix);
  // As neither prefix begins with the other, a starts_with test can match at most one kind of
  // token, in whatever order the kinds are tried.
  EXPECT_FALSE(kDeviceTokenPrefix.starts_with(kAPITokenPrefix));
  EXPECT_FALSE(kAPITokenPrefix.starts_with(kDeviceTokenPrefix));
  for (auto p : {kDeviceTokenPrefix, kAPITokenPrefix}) {
    EXPECT_EQ(p.back(), '_');
    EXPECT_EQ(p.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
  }
}

TEST(Tokens, MintedTokensHavePrefixHexBodyAndHash) {
  // A function pointer lets both minting functions go through the same checks.
  struct Case {
    MintedToken (*mint)();
    std::string_view prefix;
  };
  for (const auto& c : {Case{mintDeviceToken, kDeviceTokenPrefix}, Case{mintAPIToken, kAPITokenPrefix}}) {
    const MintedToken t = c.mint();
    ASSERT_TRUE(t.token.starts_with(c.prefix));
    const std::string_view body = std::string_view(t.token).substr(c.prefix.size());
    EXPECT_EQ(body.size(), 64u);
    EXPECT_TRUE(isLowerHex(body));
    EXPECT_EQ(t.hash, hashToken(t.token));
    EXPECT_NE(c.mint().token, t.token);
  }
}

TEST(Tokens, HashIsSha256HexOfTheWholeToken) {
  EXPECT_EQ(hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace wl::auth
