// Message encryption, VAPID tokens, subscription key checks and the stored VAPID pair.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "model/record.hpp"
#include "push/push_service.hpp"
#include "push/vapid_keys.hpp"
#include "push/web_push.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace wl::push {
namespace {

// Public keys and auth secrets pass through the encryption functions as base64url text, while
// private keys, salts and message bodies are raw bytes. These two helpers convert between the
// forms.
std::string b64(std::string_view raw) { return crypto::base64UrlEncode(raw); }
std::string raw(std::string_view text) { return crypto::base64UrlDecode(text).value(); }

// RFC 8291 Appendix A.
constexpr const char* kPlaintext = "When I grow up, I want to be a watermelon";
constexpr const char* kSenderPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
constexpr const char* kReceiverPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
constexpr const char* kReceiverPublic =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr const char* kSalt = "DGv6ra1nlYgDCS1FRnbzlw";
constexpr const char* kAuth = "BTBZMqHH6r4Tts7J_aSIgg";
constexpr const char* kBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3j"
    "l7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";

TEST(WebPushEncryption, MatchesThePublishedVector) {
  // Passing the sender key and salt makes the output repeatable, so it can be compared with a
  // fixed body. The other tests leave both out and get fresh ones.
  EXPECT_EQ(b64(encryptMessage(kPlaintext, kReceiverPublic, kAuth, raw(kSenderPrivate), raw(kSalt))), kBody);
  EXPECT_EQ(decryptMessage(raw(kBody), raw(kReceiverPrivate), kAuth), kPlaintext);
}

TEST(WebPushEncryption, FreshKeysRoundTripAndNeverRepeat) {
  const RawKeyPair receiver = generateP256();
  const std::string auth = b64(crypto::randomBytes(16).value());
  const std::string a = encryptMessage("{\"title\":\"t\"}", b64(receiver.publicKey), auth);
  const std::string b = encryptMessage("{\"title\":\"t\"}", b64(receiver.publicKey), auth);
  EXPECT_NE(a, b);  // a new sender key and salt each time
  EXPECT_EQ(decryptMessage(a, receiver.privateKey, auth), "{\"title\":\"t\"}");
  // Another subscriber's secret does not open it.
  EXPECT_THROW(decryptMessage(a, receiver.privateKey, b64(std::string(16, 'x'))), WebPushError);
}

TEST(WebPushEncryption, OneRecordOfAtMost4096Bytes) {
  // The message adds 103 bytes to the text: salt 16, record size 4, key length 1, sender key 65,
  // padding delimiter 1 and tag 16. A total of 4096 therefore leaves 3993 for plaintext, and one
  // byte more must throw instead of starting a second record.
  const std::string full(kMaxPlaintext, 'a');
  EXPECT_EQ(encryptMessage(full, kReceiverPublic, kAuth).size(), 4096u);
  EXPECT_THROW(encryptMessage(full + "a", kReceiverPublic, kAuth), WebPushError);
}

TEST(SubscriptionKeys, OnlyAPointOnTheCurveAndA16ByteSecretPass) {
  std::string offCurve = raw(kReceiverPublic);
  // Flipping the lowest bit of Y keeps the length and the leading 0x04 intact, so only a real
  // curve check can refuse this key.
  offCurve.back() ^= 1;
  // The compressed form is a 0x02 prefix plus the 32-byte X, 33 bytes in all; only the 65-byte
  // uncompressed form is accepted.
  const std::string compressed = std::string(1, '\x02') + raw(kReceiverPublic).substr(1, 32);
  // The key of 65 bytes of 0x04 has the right size and prefix but is no point on the curve.
  // Secrets of 15 and 17 bytes test both sides of the required 16.
  struct Case {
    std::string p256dh, auth;
    bool valid;
  } cases[] = {
      {kReceiverPublic, kAuth, true},
      {std::string(kReceiverPublic) + "=", std::string(kAuth) + "==", true},  // padded Base64
      {b64(offCurve), kAuth, false},
      {b64(compressed), kAuth, false},
      {b64(std::string(65, '\x04')), kAuth, false},
      {"not base64!", kAuth, false},
      {kReceiverPublic, b64(std::string(15, 'a')), false},
      {kReceiverPublic, b64(std::string(17, 'a')), false},
      {kReceiverPublic, "%%%", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validSubscriptionKeys(c.p256dh, c.auth), c.valid) << c.p256dh << " / " << c.auth;
  }
}

TEST(VapidToken, AudienceIsTheEndpointsOrigin) {
  // Path and query are dropped, while an explicit port stays, as in the next case.
  EXPECT_EQ(endpointAudience("https://push.example.net/wpush/v2/abc?x=1"), "https://push.example.net");
  EXPECT_EQ(endpointAudience("http://127.0.0.1:8123/push/1"), "http://127.0.0.1:8123");
  // Covers other schemes, text with no scheme at all, and an https URL with an empty host. Each
  // must throw, since no origin can be named for the token.
  for (const char* bad : {"ftp://push.example.net/x", "javascript:alert(1)", "/relative/path", "https:///nohost",
                          "not a url"}) {
    EXPECT_THROW(endpointAudience(bad), WebPushError) << bad;
  }
}

TEST(VapidToken, CarriesClaimsAndTheServersKey) {
  const RawKeyPair kp = generateP256();
  // A fixed expiry makes the claims predictable: this instant is 1797372000 in Unix seconds, the
  // `exp` expected below.
  const Time expiry = parseTimestamp("2026-12-15T22:00:00Z").value();
  const std::string header =
      vapidAuthorization("https://push.example.net", "mailto:a@b.invalid", expiry, b64(kp.privateKey), b64(kp.publicKey));

  const std::string prefix = "vapid t=";
  ASSERT_EQ(header.rfind(prefix, 0), 0u) << header;
  const auto comma = header.find(", k=");
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(header.substr(comma + 4), b64(kp.publicKey));
  const std::string jwt = header.substr(prefix.size(), comma - prefix.size());
  // A JWT has three base64url parts joined by dots, so the first and last dot delimit the header,
  // the claims and the signature.
  const auto dot1 = jwt.find('.');
  const auto dot2 = jwt.rfind('.');
  EXPECT_EQ(boost::json::parse(raw(jwt.substr(0, dot1))), boost::json::parse(R"({"typ":"JWT","alg":"ES256"})"));
  // Unlike the header, the claims are compared as text, so their order and compact spacing are
  // part of the check.
  EXPECT_EQ(raw(jwt.substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"aud":"https://push.example.net","exp":1797372000,"sub":"mailto:a@b.invalid"})");
  EXPECT_EQ(raw(jwt.substr(dot2 + 1)).size(), 64u);  // r || s, not DER

  const RawKeyPair other = generateP256();
  // Signing with one pair while naming another's public key is refused at once, instead of
  // producing a token that could not be verified with the key it names.
  EXPECT_THROW(vapidAuthorization("https://x", "mailto:a@b", expiry, b64(kp.privateKey), b64(other.publicKey)),
               WebPushError);
}

TEST(PushPayload, CompactJsonWithUrlOnlyWhenSet) {
  EXPECT_EQ(payloadJson({"⏰ Ferry", "Kyoto", "/trips/1/todos"}),
            R"({"title":"⏰ Ferry","body":"Kyoto","url":"/trips/1/todos"})");
  // An empty url leaves the key out altogether rather than sending an empty string.
  EXPECT_EQ(payloadJson({"Wandeloom", "hi", ""}), R"({"title":"Wandeloom","body":"hi"})");
}

TEST(PushPayload, SubjectIsAnHttpsAppUrlOrTheMailtoPlaceholder) {
  EXPECT_EQ(vapidSubject("https://trips.example.org"), "https://trips.example.org");
  // Plain http, an empty setting and a bare host name all fall back to the mailto form.
  for (const char* url : {"http://trips.example.org", "", "trips.example.org"}) {
    EXPECT_EQ(vapidSubject(url).rfind("mailto:", 0), 0u) << url;
  }
}

TEST(VapidKeys, MadeOnceKeptAndAHalfPairReplaced) {
  test::TestServer server;
  auto& db = server.db();
  const VapidKeys first = GetOrCreateKeys(db);  // the server made them at start: read back
  EXPECT_EQ(first.privateKey, server.cfg().VAPIDPrivateKey);
  // Unpadded base64url needs 43 characters for the 32-byte private key and 87 for the 65-byte
  // public point.
  EXPECT_EQ(first.privateKey.size(), 43u);
  EXPECT_EQ(first.publicKey.size(), 87u);
  EXPECT_EQ(raw(first.publicKey)[0], '\x04');
  EXPECT_EQ(GetOrCreateKeys(db).publicKey, first.publicKey);

  // Blanking one setting leaves half a pair. Both halves must then be replaced, because a new
  // public key cannot match the old private one.
  db::SaveSetting(db, kVapidPublicKeySetting, "");
  const VapidKeys fresh = GetOrCreateKeys(db);
  EXPECT_NE(fresh.privateKey, first.privateKey);
  EXPECT_EQ(db::ResolveSetting(&db, kVapidPublicKeySetting), fresh.publicKey);
  EXPECT_EQ(db::ResolveSetting(&db, kVapidPrivateKeySetting), fresh.privateKey);
  // The stored pair belongs together: a token signed with it names its public key.
  EXPECT_NO_THROW(vapidAuthorization("https://x", "mailto:a@b", now(), fresh.privateKey, fresh.publicKey));
}

}  // namespace
}  // namespace wl::push
