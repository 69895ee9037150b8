#pragma once
// Small wrappers over OpenSSL and libxcrypt: random bytes, encodings, hashes, UUIDs, bcrypt.
#include <optional>
#include <string>
#include <string_view>

namespace wl::crypto {

// Bytes from the cryptographic random source; nullopt when the source fails.
std::optional<std::string> randomBytes(std::size_t n);
std::string randomHex(std::size_t nbytes);  // throws std::runtime_error if the source fails

std::string hexEncode(std::string_view bytes);  // lower case
std::optional<std::string> hexDecode(std::string_view hex);
std::string base64Encode(std::string_view bytes);  // standard alphabet, padded
std::optional<std::string> base64Decode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);  // URL-safe alphabet, no padding
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string sha256(std::string_view data);     // raw 32 bytes
std::string sha256Hex(std::string_view data);  // 64 lower-case hex characters
std::string hmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
bool constantTimeEqual(std::string_view a, std::string_view b);

std::string uuidV4();  // canonical lower-case 36-character form
bool isUuid(std::string_view text);

// bcrypt via libxcrypt ("$2b$" prefix). bcryptHash returns nullopt on failure.
std::optional<std::string> bcryptHash(std::string_view password, int cost = 10);
bool bcryptVerify(std::string_view password, std::string_view hash);

}  // namespace wl::crypto
