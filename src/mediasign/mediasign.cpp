/*
 * Makes expiring tokens for paths and checks them by computing the MAC again, so no token has to
 * be stored. AppendSigned takes the path out of a URL and calls Sign, which turns a lifetime into
 * an expiry for signWithExp; the shorter Verify reads the clock and calls the longer one. Signing
 * and checking share macHex, so a change to its message format invalidates the tokens already
 * handed out.
 */
#include "mediasign/mediasign.hpp"

#include <charconv>

#include "core/crypto.hpp"
#include "core/time.hpp"

namespace wl::mediasign {

namespace {

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

// The expiry is inside the signed message, so a token whose number is edited no longer matches its
// MAC.
std::string macHex(std::string_view secret, std::string_view path, std::int64_t expiry) {
  std::string msg(path);
  msg += '|';
  msg += std::to_string(expiry);
  return crypto::hexEncode(crypto::hmacSha256(secret, msg));
}

}  // namespace

std::string signWithExp(std::string_view secret, std::string_view path, std::int64_t expiry) {
  return std::to_string(expiry) + "." + macHex(secret, path, expiry);
}

std::string Sign(std::string_view secret, std::string_view path, std::chrono::seconds ttl) {
  if (ttl <= std::chrono::seconds::zero()) ttl = kDefaultTTL;
  return signWithExp(secret, path, unixNow() + ttl.count());
}

bool Verify(std::string_view secret, std::string_view path, std::string_view token) {
  return Verify(secret, path, token, unixNow());
}

bool Verify(std::string_view secret, std::string_view path, std::string_view token,
            std::int64_t nowUnix) {
  if (secret.empty() || token.empty()) return false;
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view expText = token.substr(0, dot);
  std::string_view digits = expText;
  // from_chars accepts no leading plus, so one is dropped first; a lone "+" leaves no digits and
  // is refused below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t expiry = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expiry);
  // The whole text before the dot must be a number that fits 64 bits: "12x" stops early and an
  // overlong number sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (expiry < nowUnix) return false;
  const std::string expected = macHex(secret, path, expiry);
  const std::string_view got = token.substr(dot + 1);
  if (got.size() != expected.size()) return false;
  return crypto::constantTimeEqual(expected, got);
}

std::string AppendSigned(std::string_view secret, std::string_view url, std::chrono::seconds ttl) {
  if (secret.empty()) return std::string(url);
  const auto q = url.find('?');
  // For "/a?size=thumb" the MAC covers "/a" and the token is joined with '&'.
  const std::string_view path = q == std::string_view::npos ? url : url.substr(0, q);
  const char sep = q == std::string_view::npos ? '?' : '&';
  std::string out(url);
  out += sep;
  out += "st=";
  out += Sign(secret, path, ttl);
  return out;
}

std::string signedPhotoURL(std::string_view secret, std::string_view photoId,
                           std::string_view size) {
  std::string url = "/api/photos/";
  url += photoId;
  url += "/file?size=";
  url += size;
  return AppendSigned(secret, url, kDefaultTTL);
}

}  // namespace wl::mediasign
