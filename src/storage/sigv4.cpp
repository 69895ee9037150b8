/*
 * Turns a request description into an AWS Signature Version 4 Authorization value in nested
 * stages: authorization calls signature, which takes its key from signingKey and signs the text of
 * stringToSign, which in turn hashes canonicalRequest. The scope and the signed header list occur
 * both in the signed text and in the header value, so each comes from one helper and the two
 * copies agree. Nothing is kept between calls.
 */
#include "storage/sigv4.hpp"

#include <algorithm>
#include <cctype>

#include "core/crypto.hpp"

namespace wl::storage::sigv4 {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Header values are signed trimmed, with inner runs of spaces folded to one.
std::string foldSpaces(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written before the next other character, so leading and
      // trailing blanks vanish: "  a   b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Pairs sortedHeaders(const Pairs& headers) {
  Pairs out;
  for (const auto& [k, v] : headers) out.emplace_back(lower(k), foldSpaces(v));
  // Sorting follows lowercasing because raw bytes order upper case first, which would put
  // "X-Amz-Date" ahead of "host".
  std::sort(out.begin(), out.end());
  return out;
}

std::string signedHeaderList(const Pairs& sorted) {
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += ';';
    out += k;
  }
  return out;
}

std::string scope(const Input& in, const Credentials& cred) {
  return in.amzDate.substr(0, 8) + "/" + cred.region + "/" + cred.service + "/aws4_request";
}

}  // namespace

std::string uriEncode(std::string_view text, bool encodeSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && !encodeSlash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string canonicalRequest(const Input& in) {
  Pairs query;
  // Pairs are encoded before the sort, since the canonical order is that of the encoded text.
  for (const auto& [k, v] : in.query) query.emplace_back(uriEncode(k, true), uriEncode(v, true));
  std::sort(query.begin(), query.end());
  std::string queryText;
  for (const auto& [k, v] : query) {
    if (!queryText.empty()) queryText += '&';
    queryText += k + "=" + v;
  }
  const Pairs headers = sortedHeaders(in.headers);
  std::string headerText;
  for (const auto& [k, v] : headers) headerText += k + ":" + v + "\n";
  // The path goes in as given; encoding it again would turn "%20" into "%2520". Each header line
  // ends in a newline, so the extra one makes the required blank line.
  return in.method + "\n" + (in.path.empty() ? "/" : in.path) + "\n" + queryText + "\n" + headerText +
         "\n" + signedHeaderList(headers) + "\n" + in.payloadHash;
}

std::string stringToSign(const Input& in, const Credentials& cred) {
  return "AWS4-HMAC-SHA256\n" + in.amzDate + "\n" + scope(in, cred) + "\n" +
         crypto::sha256Hex(canonicalRequest(in));
}

std::string signingKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  // Each digest is the raw key of the next step, so the order of date, region and service is
  // fixed.
  std::string k = crypto::hmacSha256("AWS4" + std::string(secret), date);
  k = crypto::hmacSha256(k, region);
  k = crypto::hmacSha256(k, service);
  return crypto::hmacSha256(k, "aws4_request");
}

std::string signature(const Input& in, const Credentials& cred) {
  const std::string key = signingKey(cred.secretKey, in.amzDate.substr(0, 8), cred.region, cred.service);
  return crypto::hexEncode(crypto::hmacSha256(key, stringToSign(in, cred)));
}

std::string authorization(const Input& in, const Credentials& cred) {
  return "AWS4-HMAC-SHA256 Credential=" + cred.accessKey + "/" + scope(in, cred) +
         ", SignedHeaders=" + signedHeaderList(sortedHeaders(in.headers)) +
         ", Signature=" + signature(in, cred);
}

}  // namespace wl::storage::sigv4
