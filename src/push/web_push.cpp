/*
 * Implements the cryptography of Web Push on top of OpenSSL: message encryption and its reverse,
 * key checks, and the signed VAPID header. Encrypting and decrypting share one path, in which raw
 * keys become EVP keys, ECDH gives a common secret, and contentKeys turns that into the AES key
 * and nonce. The VAPID side checks the server's pair, builds the claims and signs them with ES256.
 * Keys arrive as URL-safe Base64 or raw bytes and are measured against the fixed sizes below.
 * Errors found here are thrown as WebPushError through fail().
 */
#include "push/web_push.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <memory>

#include "core/crypto.hpp"

namespace wl::push {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using GroupPtr = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using SigPtr = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;

// An uncompressed P-256 point is the byte 0x04 followed by x and y of 32 bytes each: 1 + 32 + 32 =
// 65.
constexpr std::size_t kPointSize = 65;
constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kAuthSize = 16;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kTagSize = 16;

[[noreturn]] void fail(const std::string& what) { throw WebPushError(what); }

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// URL-safe Base64 as browsers send it; trailing padding, which some clients add, is ignored.
std::optional<std::string> decodeB64Url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return crypto::base64UrlDecode(text);
}

// The exact size is enforced here, so code that receives the result can rely on its length.
std::string decodeKey(std::string_view b64, std::size_t size, const char* what) {
  auto raw = decodeB64Url(b64);
  if (!raw || raw->size() != size) fail(std::string("invalid ") + what);
  return *raw;
}

GroupPtr p256() {
  GroupPtr g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
  if (!g) fail("P-256 unavailable");
  return g;
}

// Decoding an uncompressed point checks that it lies on the curve.
bool onCurve(std::string_view point) {
  // Size and prefix are tested first because OpenSSL would also accept other encodings, such as
  // the 33-byte compressed form, which the fixed-size message header cannot carry.
  if (point.size() != kPointSize || point[0] != 0x04) return false;
  GroupPtr g = p256();
  PointPtr p(EC_POINT_new(g.get()), EC_POINT_free);
  return p && EC_POINT_oct2point(g.get(), p.get(), u8(point), point.size(), nullptr) == 1;
}

// Computes the public point as the scalar times the curve's generator and returns it uncompressed.
std::string publicFromPrivate(std::string_view scalar) {
  if (scalar.size() != kScalarSize) fail("invalid private key");
  GroupPtr g = p256();
  BnPtr d(BN_bin2bn(u8(scalar), static_cast<int>(scalar.size()), nullptr), BN_free);
  PointPtr p(EC_POINT_new(g.get()), EC_POINT_free);
  // A valid scalar lies between 1 and the group order minus 1. Zero would give the point at
  // infinity, and a value at or above the order would name the same key as a smaller one.
  if (!d || !p || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(g.get())) >= 0 ||
      EC_POINT_mul(g.get(), p.get(), d.get(), nullptr, nullptr, nullptr) != 1) {
    fail("invalid private key");
  }
  std::string out(kPointSize, '\0');
  if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr) != kPointSize) {
    fail("invalid private key");
  }
  return out;
}

// An EVP key from raw parts; `scalar` empty for a public key only.
PkeyPtr makeKey(std::string_view point, std::string_view scalar) {
  ParamBldPtr bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // An empty scalar leaves d null. That state selects a public-only key below, and unique_ptr does
  // not call its deleter on null.
  BnPtr d(scalar.empty() ? nullptr : BN_bin2bn(u8(scalar), static_cast<int>(scalar.size()), nullptr), BN_free);
  if (!bld || (!scalar.empty() && !d) ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
      (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)) {
    fail("key parameters failed");
  }
  // The builder holds only pointers to the pushed values until this call copies them, so point and
  // d must still be alive here.
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    fail("invalid P-256 key");
  }
  return PkeyPtr(raw, EVP_PKEY_free);
}

// Either side gets the same secret from its own private key and the other's public key. The first
// derive call, with a null buffer, only reports the length needed; the second writes the secret.
std::string ecdh(EVP_PKEY* mine, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(mine, nullptr), EVP_PKEY_CTX_free);
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    fail("ECDH failed");
  }
  std::string secret(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) != 1) fail("ECDH failed");
  secret.resize(len);
  return secret;
}

// HKDF-SHA256 for outputs of at most one hash block, which is all RFC 8291 needs.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string info, std::size_t len) {
  const std::string prk = crypto::hmacSha256(salt, ikm);
  // This is the block counter of HKDF's expand step. Only block 1 is computed, so a len above 32
  // would silently return just 32 bytes.
  info.push_back('\x01');
  return crypto::hmacSha256(prk, info).substr(0, len);
}

// Returns the ciphertext with the 16-byte tag appended. GCM keeps the text's length, so 10 bytes
// of input give 26.
std::string aes128gcm(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
  // set, and the tag can be read only after the final step. A key and nonce pair must not be used
  // for two messages.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, u8(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1) {
    fail("AES-GCM failed");
  }
  return out;
}

std::string aes128gcmDecrypt(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (sealed.size() < kTagSize) fail("record too short");
  // The tag is the last 16 bytes, so a sealed record of 26 bytes holds 10 bytes of ciphertext.
  const std::size_t n = sealed.size() - kTagSize;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(n, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::string tag(sealed.substr(n));
  int len = 0, tail = 0;
  // The final step compares the tag set just before it. A wrong key, nonce or changed byte makes
  // it fail, and the output decrypted so far is then discarded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, u8(sealed), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    fail("message does not decrypt");
  }
  return out;
}

// The content key and nonce both sides derive (RFC 8291 section 3.4, RFC 8188 section 2.2).
struct ContentKeys {
  std::string cek;
  std::string nonce;
};
// uaPublic is the subscriber's key and asPublic the sender's. Both directions must pass them in
// this order, or they derive different keys.
ContentKeys contentKeys(std::string_view secret, std::string_view authSecret, std::string_view uaPublic,
                        std::string_view asPublic, std::string_view salt) {
  // The explicit length keeps the closing zero byte, which is part of the derivation input: 13
  // characters plus the zero make 14. Without it the string would end before the zero. The 28 and
  // 24 below work the same way.
  std::string keyInfo("WebPush: info\0", 14);
  keyInfo += uaPublic;
  keyInfo += asPublic;
  // Two rounds: the first mixes the auth secret into the ECDH result, the second uses the
  // message's salt to draw a 16-byte key and a 12-byte nonce from it.
  const std::string ikm = hkdf(authSecret, secret, keyInfo, 32);
  return {hkdf(salt, ikm, std::string("Content-Encoding: aes128gcm\0", 28), 16),
          hkdf(salt, ikm, std::string("Content-Encoding: nonce\0", 24), 12)};
}

std::string bigEndian32(std::uint32_t v) {
  // Most significant byte first: 4096 becomes the bytes 0, 0, 16, 0.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// ES256: the DER signature OpenSSL makes, rewritten as the fixed 64 bytes r || s of JWS.
std::string signEs256(EVP_PKEY* key, std::string_view data) {
  MdCtxPtr md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, u8(data), data.size()) != 1) {
    fail("signing failed");
  }
  std::string der(len, '\0');
  // The earlier call gave an upper bound; this one sets len to the real size, which varies because
  // DER drops leading zeros from its integers.
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len, u8(data), data.size()) != 1) {
    fail("signing failed");
  }
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate variable.
  const unsigned char* p = u8(der);
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), ECDSA_SIG_free);
  if (!sig) fail("signing failed");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig and must not be freed here.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::string out(2 * kScalarSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  // Each number is padded on the left to 32 bytes. An r that needs only 31 bytes gets one leading
  // zero; without it s would start at the wrong offset.
  if (BN_bn2binpad(r, dst, kScalarSize) != kScalarSize || BN_bn2binpad(s, dst + kScalarSize, kScalarSize) != kScalarSize) {
    fail("signing failed");
  }
  return out;
}

}  // namespace

RawKeyPair generateP256() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) fail("P-256 key generation failed");
  BIGNUM* rawD = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawD) != 1) fail("P-256 key generation failed");
  // The call above allocated the number for us, so it needs an owner to free it.
  BnPtr d(rawD, BN_free);
  RawKeyPair kp;
  kp.privateKey.assign(kScalarSize, '\0');
  // Padded to full width because a scalar with leading zero bytes would otherwise come out shorter
  // and be rejected by later size checks.
  if (BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(kp.privateKey.data()), kScalarSize) != kScalarSize) {
    fail("P-256 key generation failed");
  }
  kp.publicKey = publicFromPrivate(kp.privateKey);
  return kp;
}

// Text that does not decode, a wrong length or a point off the curve gives false, so callers can
// refuse bad keys without catching an exception for them.
bool validSubscriptionKeys(std::string_view p256dh, std::string_view auth) {
  auto point = decodeB64Url(p256dh);
  auto secret = decodeB64Url(auth);
  return point && secret && secret->size() == kAuthSize && onCurve(*point);
}

// Each message gets its own salt and sender key, so equal texts never share a content key and
// nonce by design of the inputs. The longer overload takes both as arguments, which makes its
// result repeatable.
std::string encryptMessage(std::string_view plaintext, std::string_view p256dh, std::string_view auth) {
  auto salt = crypto::randomBytes(kSaltSize);
  if (!salt) fail("random source failed");
  return encryptMessage(plaintext, p256dh, auth, generateP256().privateKey, *salt);
}

// RFC 8291 section 3: ECDH between a one-off sender key and the subscriber's key, mixed with
// the subscriber's auth secret into the content key and nonce of one aes128gcm record.
std::string encryptMessage(std::string_view plaintext, std::string_view p256dh, std::string_view auth,
                           std::string_view senderPrivate, std::string_view salt) {
  if (plaintext.size() > kMaxPlaintext) fail("push payload too large");
  if (salt.size() != kSaltSize) fail("invalid salt");
  const std::string uaPublic = decodeKey(p256dh, kPointSize, "p256dh");
  if (!onCurve(uaPublic)) fail("invalid p256dh");
  const std::string authSecret = decodeKey(auth, kAuthSize, "auth");
  // The sender's public key is computed from the private one, so the key written into the header
  // always matches the one used for ECDH.
  const std::string asPublic = publicFromPrivate(senderPrivate);

  PkeyPtr mine = makeKey(asPublic, senderPrivate);
  PkeyPtr peer = makeKey(uaPublic, {});
  const std::string secret = ecdh(mine.get(), peer.get());

  const ContentKeys keys = contentKeys(secret, authSecret, uaPublic, asPublic, salt);

  std::string record(plaintext);
  record.push_back('\x02');  // delimiter of the last (and only) record, no padding
  // The header is the salt (16), record size (4), key length (1) and sender key (65), 86 bytes in
  // all. A 10-byte text then adds 10 + 1 delimiter + 16 tag, giving a body of 113 bytes.
  std::string body(salt);
  body += bigEndian32(kRecordSize);
  body.push_back(static_cast<char>(asPublic.size()));
  body += asPublic;
  body += aes128gcm(keys.cek, keys.nonce, record);
  return body;
}

// Reverses encryptMessage with the subscriber's private key: it reads salt and sender key from the
// header, derives the same content keys, and treats everything after the header as one record.
std::string decryptMessage(std::string_view body, std::string_view receiverPrivate, std::string_view auth) {
  constexpr std::size_t kHeader = kSaltSize + 4 + 1;
  // The key length is the byte at index 20. Checking it and the 86-byte minimum first keeps the
  // substr calls below within the body.
  if (body.size() < kHeader + kPointSize || static_cast<unsigned char>(body[kHeader - 1]) != kPointSize) {
    fail("malformed message header");
  }
  const std::string_view salt = body.substr(0, kSaltSize);
  const std::string asPublic(body.substr(kHeader, kPointSize));
  if (!onCurve(asPublic)) fail("invalid sender key");
  const std::string uaPublic = publicFromPrivate(receiverPrivate);
  PkeyPtr mine = makeKey(uaPublic, receiverPrivate);
  PkeyPtr peer = makeKey(asPublic, {});
  const ContentKeys keys =
      contentKeys(ecdh(mine.get(), peer.get()), decodeKey(auth, kAuthSize, "auth"), uaPublic, asPublic, salt);
  std::string record = aes128gcmDecrypt(keys.cek, keys.nonce, body.substr(kHeader + kPointSize));
  // Padding (zeros) may follow the delimiter; the last record ends with 0x02.
  while (!record.empty() && record.back() == '\0') record.pop_back();
  if (record.empty() || record.back() != '\x02') fail("missing record delimiter");
  // Only the delimiter is removed. Zero bytes that belong to the text stand before it, so the
  // padding loop never reached them.
  record.pop_back();
  return record;
}

// Reduces an endpoint to its origin, the value a VAPID token names as its audience, and throws for
// anything but http or https with a host.
std::string endpointAudience(std::string_view endpoint) {
  auto url = boost::urls::parse_absolute_uri(endpoint);
  if (!url) fail("push endpoint is not an absolute URL");
  const auto scheme = url->scheme_id();
  if ((scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) ||
      url->encoded_host().empty()) {
    fail("push endpoint is not an http(s) URL");
  }
  std::string audience = scheme == boost::urls::scheme::https ? "https://" : "http://";
  // Path, query and user info are left out, while a port written in the endpoint is kept:
  // host:8443 with the path /send/abc gives just host:8443 after the scheme.
  audience += url->encoded_host_and_port();
  return audience;
}

std::string vapidAuthorization(std::string_view audience, std::string_view subject, Time expiry,
                               std::string_view vapidPrivate, std::string_view vapidPublic) {
  const std::string scalar = decodeKey(vapidPrivate, kScalarSize, "VAPID private key");
  const std::string point = decodeKey(vapidPublic, kPointSize, "VAPID public key");
  // Caught here, a mismatched pair fails before any request is made; otherwise the push service
  // could not verify the signature with the key sent in k.
  if (publicFromPrivate(scalar) != point) fail("VAPID keys do not match");

  boost::json::object claims;
  claims["aud"] = audience;
  // The exp claim counts whole seconds, so the cast drops any fraction.
  claims["exp"] = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  claims["sub"] = subject;
  // The signature covers these exact characters, so the same string is both signed and sent;
  // serializing the claims a second time could break the match.
  const std::string signingInput = crypto::base64UrlEncode(R"({"typ":"JWT","alg":"ES256"})") + "." +
                                   crypto::base64UrlEncode(boost::json::serialize(claims));
  PkeyPtr key = makeKey(point, scalar);
  const std::string jwt = signingInput + "." + crypto::base64UrlEncode(signEs256(key.get(), signingInput));
  // k is encoded again from the decoded bytes, so padding in the configured key does not reach the
  // header.
  return "vapid t=" + jwt + ", k=" + crypto::base64UrlEncode(point);
}

}  // namespace wl::push
