#pragma once
// Signed media URLs: capability tokens `st` = "<expiry unix seconds>.<hex HMAC-SHA256>" over
// "<path>|<expiry>", keyed by the media secret's text bytes. A token binds the path only
// (never the query string). Pure functions of their inputs and the clock; thread-safe.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace wl::mediasign {

inline constexpr std::chrono::seconds kDefaultTTL{24 * 60 * 60};

// Token expiring at `expiry` (Unix seconds).
std::string signWithExp(std::string_view secret, std::string_view path, std::int64_t expiry);
// Token valid for `ttl` from now; zero or negative means 24 hours.
std::string Sign(std::string_view secret, std::string_view path, std::chrono::seconds ttl);
// False for an empty secret or token, a malformed token, an expiry before `nowUnix`, or a
// MAC mismatch (constant-time compare). An expiry equal to the current second is valid.
bool Verify(std::string_view secret, std::string_view path, std::string_view token);
bool Verify(std::string_view secret, std::string_view path, std::string_view token,
            std::int64_t nowUnix);
// `url` with "?st=<token>" (or "&st=…" when it has a query) signed for its path; unchanged
// when the secret is empty.
std::string AppendSigned(std::string_view secret, std::string_view url, std::chrono::seconds ttl);
// The 24-hour URL "/api/photos/<id>/file?size=<size>&st=…" of a photo file; size is
// "thumb", "preview" or "original". The one helper every handler uses.
std::string signedPhotoURL(std::string_view secret, std::string_view photoId,
                           std::string_view size);

}  // namespace wl::mediasign
