/*
 * Checks that session tokens signed with HS256 verify with the same key and that altered, mistimed
 * or differently signed ones yield no claims. Most tokens come from signSessionJWT; handMade
 * builds those whose header that function does not let the caller choose. The verifier takes the
 * current time as an argument, so results do not depend on the clock.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/crypto.hpp"

namespace wl::auth {
namespace {

namespace json = boost::json;
constexpr std::string_view kKey = "session-key";
constexpr std::int64_t kNow = 1'800'000'000;

// A token with an arbitrary header, signed with HMAC-SHA256 or HMAC-SHA512.
std::string handMade(const std::string& header, const json::object& claims, bool sha512 = false) {
  // The signature covers the encoded header and payload joined by a dot, exactly as they appear in
  // the token, so a change to either one invalidates it.
  const std::string head = crypto::base64UrlEncode(header) + "." +
                           crypto::base64UrlEncode(json::serialize(claims));
  std::string sig;
  if (sha512) {
    // HS512 is built from two HMAC-SHA256 halves only to produce a 64-byte signature of the
    // right shape; what matters is that the header names another algorithm.
    sig = crypto::hmacSha256(kKey, head) + crypto::hmacSha256(kKey, head + "x");
  } else {
    sig = crypto::hmacSha256(kKey, head);
  }
  return head + "." + crypto::base64UrlEncode(sig);
}

TEST(SessionJwt, RoundTripKeepsClaims) {
  const std::string token = signSessionJWT({{"sub", "u1"}, {"exp", kNow + 60}}, kKey);
  const auto claims = verifySessionJWT(token, kKey, kNow);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->at("sub").as_string(), "u1");
}

TEST(SessionJwt, RejectionCases) {
  // This token has no time claims. The key cases and the cut or spliced tokens start from it, so
  // they cannot fail because of expiry.
  const std::string good = signSessionJWT({{"sub", "u1"}}, kKey);
  struct Case {
    const char* name;
    std::string token;
    std::string key;
    bool ok;
  };
  // The expiry second itself is too late: with exp equal to kNow the token is refused, while kNow
  // + 60 passes in the test above. A claim of the wrong type, such as exp "soon", makes the token
  // invalid instead of being ignored. "HS256 by hand" must pass, which shows that the handMade
  // tokens above it fail for their algorithm and not for the way they are built. "tampered
  // payload" puts the signature of the good token behind another payload.
  const Case cases[] = {
      {"no expiry never expires", good, std::string(kKey), true},
      {"wrong key", good, "other", false},
      {"empty key", good, "", false},
      {"expired", signSessionJWT({{"sub", "u1"}, {"exp", kNow - 1}}, kKey), std::string(kKey), false},
      {"expires now", signSessionJWT({{"sub", "u1"}, {"exp", kNow}}, kKey), std::string(kKey), false},
      {"not yet valid", signSessionJWT({{"sub", "u1"}, {"nbf", kNow + 100}}, kKey), std::string(kKey), false},
      {"issued in the future", signSessionJWT({{"sub", "u1"}, {"iat", kNow + 100}}, kKey), std::string(kKey), false},
      {"exp of wrong type", signSessionJWT({{"sub", "u1"}, {"exp", "soon"}}, kKey), std::string(kKey), false},
      {"alg none", handMade(R"({"alg":"none","typ":"JWT"})", {{"sub", "u1"}}), std::string(kKey), false},
      {"alg none unsigned", crypto::base64UrlEncode(R"({"alg":"none"})") + "." +
                                crypto::base64UrlEncode(R"({"sub":"u1"})") + ".",
       std::string(kKey), false},
      {"HS512 header", handMade(R"({"alg":"HS512","typ":"JWT"})", {{"sub", "u1"}}, true), std::string(kKey), false},
      {"HS256 by hand", handMade(R"({"alg":"HS256","typ":"JWT"})", {{"sub", "u1"}}), std::string(kKey), true},
      {"two parts", good.substr(0, good.rfind('.')), std::string(kKey), false},
      {"garbage", "a.b.c", std::string(kKey), false},
      {"tampered payload", crypto::base64UrlEncode(R"({"alg":"HS256"})") + "." +
                               crypto::base64UrlEncode(R"({"sub":"admin"})") +
                               good.substr(good.rfind('.')),
       std::string(kKey), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifySessionJWT(c.token, c.key, kNow).has_value(), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace wl::auth
