/*
 * Signs and checks compact session tokens. Both directions compute the HMAC over the encoded text
 * "header.payload", so no JSON has to be re-serialised to check a signature. Verification goes
 * from shape to header, signature and then claims, and each failure gives the same nullopt,
 * without a reason.
 */
#include "auth/jwt.hpp"

#include <boost/json.hpp>
#include <cmath>

#include "core/crypto.hpp"

namespace wl::auth {

namespace json = boost::json;

namespace {

std::optional<json::object> decodeObject(std::string_view part) {
  const auto raw = crypto::base64UrlDecode(part);
  if (!raw) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*raw, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// Missing and null claims both count as absent. A value of another type sets `bad`, which is never
// reset here, so one flag can collect the outcome of several calls.
std::optional<double> numericClaim(const json::object& claims, std::string_view key, bool& bad) {
  const auto* v = claims.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  if (v->is_double() && std::isfinite(v->as_double())) return v->as_double();
  bad = true;
  return std::nullopt;
}

}  // namespace

std::string signSessionJWT(const json::object& claims, std::string_view key) {
  const std::string head =
      crypto::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
      crypto::base64UrlEncode(json::serialize(claims));
  return head + "." + crypto::base64UrlEncode(crypto::hmacSha256(key, head));
}

std::optional<json::object> verifySessionJWT(std::string_view token, std::string_view key,
                                             std::int64_t nowUnix) {
  if (key.empty()) return std::nullopt;
  const auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = token.find('.', d1 + 1);
  // Exactly two dots are accepted. For "aa.bb.cc" d1 is 2 and d2 is 5: the signed part is "aa.bb"
  // and the payload is the 2 characters from index 3.
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto header = decodeObject(token.substr(0, d1));
  if (!header) return std::nullopt;
  const auto* alg = header->if_contains("alg");
  // Pinning the algorithm keeps the token from choosing how it is checked.
  if (!alg || !alg->is_string() || alg->as_string() != "HS256") return std::nullopt;

  const auto sig = crypto::base64UrlDecode(token.substr(d2 + 1));
  if (!sig) return std::nullopt;
  const std::string expected = crypto::hmacSha256(key, token.substr(0, d2));
  if (sig->size() != expected.size() || !crypto::constantTimeEqual(*sig, expected)) {
    return std::nullopt;
  }

  // The payload is parsed only after the signature has matched.
  auto claims = decodeObject(token.substr(d1 + 1, d2 - d1 - 1));
  if (!claims) return std::nullopt;
  bool bad = false;
  const auto now = static_cast<double>(nowUnix);
  const auto exp = numericClaim(*claims, "exp", bad);
  const auto nbf = numericClaim(*claims, "nbf", bad);
  const auto iat = numericClaim(*claims, "iat", bad);
  if (bad) return std::nullopt;
  // With now at 1000, exp 1000 has expired and exp 1001 still holds, whereas nbf or iat 1000 is
  // already accepted.
  if (exp && !(now < *exp)) return std::nullopt;
  if (nbf && now < *nbf) return std::nullopt;
  if (iat && now < *iat) return std::nullopt;
  return claims;
}

}  // namespace wl::auth
