#pragma once
// AWS Signature Version 4 for S3-style requests, on OpenSSL's SHA-256 and HMAC. The caller
// lists every header it sends (host included) and the payload hash it announces in
// x-amz-content-sha256; the signer covers all of them. Pure functions; any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::storage::sigv4 {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Credentials {
  std::string accessKey;
  std::string secretKey;
  std::string region;
  std::string service = "s3";
};

struct Input {
  std::string method;       // "GET", "PUT", …
  std::string path;         // URI-encoded absolute path ("/bucket/photos/a%20b.jpg")
  Pairs query;              // decoded names and values
  Pairs headers;            // names in any case; values as sent
  std::string payloadHash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
  std::string amzDate;      // "YYYYMMDDTHHMMSSZ"
};

// Hex SHA-256 of the empty body, the payload hash of GET and DELETE.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// RFC 3986 unreserved characters kept, every other byte as %XX (upper case); '/' kept
// unless `encodeSlash`.
std::string uriEncode(std::string_view text, bool encodeSlash);

std::string canonicalRequest(const Input& in);
std::string stringToSign(const Input& in, const Credentials& cred);
// The raw 32-byte key derived from the secret for one day, region and service.
std::string signingKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service);
// Hex signature of the request.
std::string signature(const Input& in, const Credentials& cred);
// The Authorization header value:
// "AWS4-HMAC-SHA256 Credential=…/scope, SignedHeaders=…, Signature=…".
std::string authorization(const Input& in, const Credentials& cred);

}  // namespace wl::storage::sigv4
