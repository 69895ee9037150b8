#pragma once
// The two halves of a Web Push delivery that are pure computation: the message encryption of
// RFC 8291 (content encoding "aes128gcm", one record) and the VAPID authorization of RFC 8292
// (an ES256 JWT). Keys travel as URL-safe Base64 without padding, as browsers hand them out:
// a P-256 public key is the 65-byte uncompressed point, a private key the 32-byte scalar, the
// subscriber's auth secret 16 bytes. Stateless and safe from any thread; failures (bad keys,
// OpenSSL errors, a payload too large for one record) throw WebPushError.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace wl::push {

struct WebPushError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The record size written into the header. A message is one record, and push services must
// accept bodies of 4096 bytes, so the plaintext is at most 3993 bytes (4096 minus the
// 86-byte header, the delimiter and the 16-byte tag).
inline constexpr std::size_t kRecordSize = 4096;
inline constexpr std::size_t kMaxPlaintext = 3993;

// A fresh P-256 key pair (private scalar, public point), raw bytes.
struct RawKeyPair {
  std::string privateKey;  // 32 bytes
  std::string publicKey;   // 65 bytes, leading 0x04
};
RawKeyPair generateP256();

// True when `p256dh` decodes to a point on P-256 (65 bytes, uncompressed) and `auth` to
// exactly 16 bytes: what a subscription must carry for every later send to succeed.
bool validSubscriptionKeys(std::string_view p256dh, std::string_view auth);

// The encrypted body for a subscriber (p256dh and auth as the browser gave them), with a fresh
// sender key pair and salt.
std::string encryptMessage(std::string_view plaintext, std::string_view p256dh, std::string_view auth);
// The same with the sender's private key and the salt given (raw bytes): deterministic, for
// checking against published vectors.
std::string encryptMessage(std::string_view plaintext, std::string_view p256dh, std::string_view auth,
                           std::string_view senderPrivate, std::string_view salt);

// The receiving side of encryptMessage, as a browser does it with its private key (raw 32
// bytes) and auth secret (Base64 as above). The server never receives pushes; tests read what a
// stand-in push service got with it. Throws WebPushError when the body does not decrypt.
std::string decryptMessage(std::string_view body, std::string_view receiverPrivate, std::string_view auth);

// "scheme://host[:port]" of a push endpoint, the audience of its VAPID token. Throws
// WebPushError when the endpoint is not an absolute http(s) URL with a host.
std::string endpointAudience(std::string_view endpoint);

// The value of the Authorization header: "vapid t=<ES256 JWT>, k=<public key>". The token's
// claims are `aud`, `exp` (seconds since the epoch) and `sub` (a "mailto:" or "https:" URI).
std::string vapidAuthorization(std::string_view audience, std::string_view subject, Time expiry,
                               std::string_view vapidPrivate, std::string_view vapidPublic);

}  // namespace wl::push
