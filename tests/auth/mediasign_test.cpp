/*
 * Checks the signed tokens that give access to a media path until an expiry time. A token is the
 * expiry in Unix seconds, a dot and a hex HMAC over path and expiry; Verify recomputes that HMAC
 * from the path it is given. The tests first fix the format with signWithExp, then go through
 * accepted and refused tokens, and last cover the helpers that add a token to a URL as the st
 * parameter.
 */
#include "mediasign/mediasign.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace wl::mediasign {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kPathA = "/api/photos/aaaaaaaa-0000-4000-8000-000000000001/file";
constexpr std::string_view kPathB = "/api/photos/bbbbbbbb-0000-4000-8000-000000000002/file";
constexpr std::int64_t kNow = 1'800'000'000;

TEST(MediaSign, TokenIsExpiryDotHmacOfPathAndCanonicalExpiry) {
  // signWithExp takes the absolute expiry, so the whole token can be predicted. Sign and
  // AppendSigned take a lifetime and depend on the clock.
  const std::string token = signWithExp(kSecret, kPathA, kNow);
  const std::string expectedMac =
      crypto::hexEncode(crypto::hmacSha256(kSecret, std::string(kPathA) + "|1800000000"));
  EXPECT_EQ(token, "1800000000." + expectedMac);
}

TEST(MediaSign, VerifyCases) {
  const std::string good = signWithExp(kSecret, kPathA, kNow);
  // The hex part is kept apart so that rows can join it to a malformed or differently written
  // expiry.
  const std::string mac = good.substr(good.find('.') + 1);
  struct Case {
    const char* name;
    std::string secret, path, token;
    std::int64_t now;
    bool ok;
  };
  // The expiry second still counts as valid: a token for 1800000000 passes at that second and
  // fails at 1800000001. The expiry is read as a number and signed in its plain decimal form, so
  // "0001800000000" gives the same HMAC and passes. In "mac altered" the last digit becomes 1 if
  // it was 0 and 0 otherwise, so it is sure to differ. An empty secret verifies nothing.
  const Case cases[] = {
      {"valid", std::string(kSecret), std::string(kPathA), good, kNow - 10, true},
      {"expiry equals current second", std::string(kSecret), std::string(kPathA), good, kNow, true},
      {"expired one second ago", std::string(kSecret), std::string(kPathA), good, kNow + 1, false},
      {"other photo path", std::string(kSecret), std::string(kPathB), good, kNow, false},
      {"no dot", std::string(kSecret), std::string(kPathA), "1800000000" + mac, kNow, false},
      {"non-numeric expiry", std::string(kSecret), std::string(kPathA), "18x0000000." + mac, kNow, false},
      {"mac one character short", std::string(kSecret), std::string(kPathA), good.substr(0, good.size() - 1), kNow, false},
      {"mac altered", std::string(kSecret), std::string(kPathA), good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"), kNow, false},
      {"leading zeros in expiry", std::string(kSecret), std::string(kPathA), "0001800000000." + mac, kNow, true},
      {"empty secret", "", std::string(kPathA), good, kNow, false},
      {"empty token", std::string(kSecret), std::string(kPathA), "", kNow, false},
      {"other secret", "another", std::string(kPathA), good, kNow, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Verify(c.secret, c.path, c.token, c.now), c.ok) << c.name;
  }
}

TEST(MediaSign, AppendSignedSignsThePathOnly) {
  // The path already has a query, so the token is joined with "&"; the bare path further down gets
  // "?". The signature leaves the query out, which is why Verify is called with kPathA alone.
  const std::string url = AppendSigned(kSecret, std::string(kPathA) + "?size=thumb", std::chrono::seconds(60));
  const std::string prefix = std::string(kPathA) + "?size=thumb&st=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  const std::string token = url.substr(prefix.size());
  EXPECT_TRUE(Verify(kSecret, kPathA, token));
  EXPECT_FALSE(Verify(kSecret, kPathB, token));

  // A lifetime of zero does not give a token that expires at once, so this one still verifies; the
  // next test measures how long it lasts.
  const std::string bare = AppendSigned(kSecret, kPathB, std::chrono::seconds(0));
  const std::string barePrefix = std::string(kPathB) + "?st=";
  ASSERT_EQ(bare.substr(0, barePrefix.size()), barePrefix);
  EXPECT_TRUE(Verify(kSecret, kPathB, bare.substr(barePrefix.size())));

  // Without a secret the URL comes back unchanged, with no st parameter.
  EXPECT_EQ(AppendSigned("", "/api/photos/x/file?size=thumb", std::chrono::seconds(60)),
            "/api/photos/x/file?size=thumb");
}

TEST(MediaSign, ZeroTtlMeansOneDay) {
  const std::string token = Sign(kSecret, kPathA, std::chrono::seconds(0));
  const std::int64_t expiry = std::stoll(token.substr(0, token.find('.')));
  const std::string shortToken = Sign(kSecret, kPathA, std::chrono::seconds(10));
  const std::int64_t shortExpiry = std::stoll(shortToken.substr(0, shortToken.find('.')));
  // One day less ten seconds is 86390. The two Sign calls read the clock separately, so five
  // seconds either way are allowed for a slow run.
  EXPECT_GE(expiry - shortExpiry, 24 * 3600 - 10 - 5);
  EXPECT_LE(expiry - shortExpiry, 24 * 3600 - 10 + 5);
}

TEST(MediaSign, SignedPhotoURLFormat) {
  const std::string url = signedPhotoURL(kSecret, "P", "preview");
  const std::string prefix = "/api/photos/P/file?size=preview&st=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // The size parameter is not part of what was signed, so the token verifies against the path up
  // to the question mark.
  EXPECT_TRUE(Verify(kSecret, "/api/photos/P/file", url.substr(prefix.size())));
}

}  // namespace
}  // namespace wl::mediasign
