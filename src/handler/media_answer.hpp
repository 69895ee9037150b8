#pragma once
// What every answer carrying stored or proxied media bytes says about them: browsers take the
// type as sent and run nothing from the bytes, even when opened on our own origin, where
// device tokens live. And the pieces of serving a stored blob with byte ranges.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/rate_limiter.hpp"
#include "http/response.hpp"
#include "storage/storage.hpp"

namespace wl::handler {

inline void setMediaHeaders(http::Response& res) {
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Content-Security-Policy", "default-src 'none'; sandbox");
}

// "inline" with a file name that is safe in a header: `stem` reduced to ASCII letters, digits,
// ' ', '-', '_' and '.' (others become '_'), then `extension` ("jpg"). A stem that had
// other characters also goes whole, percent-encoded as UTF-8, in filename*.
std::string inlineDisposition(std::string_view stem, std::string_view extension);

// One "bytes=" range of a Range header; nullopt for anything else (several ranges, other
// units, bad syntax), which is answered as if no range was asked. An open-ended range
// ("bytes=N-") asks for at most 8 MiB, so seeking in a long video never loads all of it.
std::optional<storage::ByteRange> parseByteRange(std::string_view header);

// The stored blob streamed as the answer (206 with its Content-Range when `ranged`), of type
// `contentType`, with `disposition` when not empty; `slot` is held until the body is sent.
http::Response blobAnswer(std::unique_ptr<storage::BlobReader> blob, http::ConcurrencyLimiter::Slot slot,
                          std::string_view contentType, const std::string& disposition, bool ranged);

// 416 for a range beyond a blob of `size` bytes.
http::Response rangeRefused(std::uint64_t size);

}  // namespace wl::handler
