#include "handler/media_answer.hpp"

#include <utility>

namespace wl::handler {

std::string inlineDisposition(std::string_view stem, std::string_view extension) {
  static const char* hex = "0123456789ABCDEF";
  std::string plain, encoded;
  bool other = false;
  for (unsigned char c : stem) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '_' || c == '.';
    plain += safe ? static_cast<char>(c) : '_';
    // Controls, quotes and separators stay out of filename* too; other bytes are UTF-8 text.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '/' || c == '\\') {
      encoded += '_';
      continue;
    }
    if (!safe) other = true;
    // RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ go as they are.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  // No leading dots or spaces (a hidden file, a name some systems trim to nothing).
  const auto start = plain.find_first_not_of(". ");
  plain = start == std::string::npos ? "media" : plain.substr(start);
  std::string out = "inline; filename=\"" + plain + "." + std::string(extension) + "\"";
  if (other) out += "; filename*=UTF-8''" + encoded + "." + std::string(extension);
  return out;
}

namespace {

// An open-ended range is answered with at most this much; players ask again from its end.
constexpr std::uint64_t kOpenRangeChunk = 8 << 20;

std::optional<std::uint64_t> rangeNumber(std::string_view t) {
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A stored blob as an answer's body, holding its client's stream slot while it is sent.
class BlobBody : public http::BodySource {
 public:
  BlobBody(std::unique_ptr<storage::BlobReader> blob, http::ConcurrencyLimiter::Slot slot)
      : blob_(std::move(blob)), slot_(std::move(slot)) {}
  std::uint64_t length() const override { return blob_->info().length; }
  int fileDescriptor() const override { return blob_->fileDescriptor(); }
  std::uint64_t fileOffset() const override { return blob_->info().offset; }
  std::size_t read(char* buf, std::size_t len) override { return blob_->read(buf, len); }

 private:
  std::unique_ptr<storage::BlobReader> blob_;
  http::ConcurrencyLimiter::Slot slot_;
};

}  // namespace

std::optional<storage::ByteRange> parseByteRange(std::string_view header) {
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string_view spec = header.substr(6);
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  storage::ByteRange r;
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    auto n = rangeNumber(b);
    if (!n) return std::nullopt;
    r.suffix = *n;
    return r;
  }
  r.first = rangeNumber(a);
  if (!r.first) return std::nullopt;
  if (b.empty()) {
    r.last = *r.first + kOpenRangeChunk - 1;
    return r;
  }
  r.last = rangeNumber(b);
  if (!r.last || *r.last < *r.first) return std::nullopt;
  return r;
}

http::Response blobAnswer(std::unique_ptr<storage::BlobReader> blob, http::ConcurrencyLimiter::Slot slot,
                          std::string_view contentType, const std::string& disposition, bool ranged) {
  const storage::Fetched got = blob->info();
  http::Response res;
  res.source = std::make_shared<BlobBody>(std::move(blob), std::move(slot));
  res.setHeader("Content-Type", std::string(contentType));
  setMediaHeaders(res);
  if (!disposition.empty()) res.setHeader("Content-Disposition", disposition);
  res.setHeader("Cache-Control", "private, max-age=86400");
  res.setHeader("Accept-Ranges", "bytes");
  if (ranged) {
    res.status = 206;
    res.setHeader("Content-Range", "bytes " + std::to_string(got.offset) + "-" +
                                       std::to_string(got.offset + got.length - 1) + "/" +
                                       std::to_string(got.totalSize));
  }
  return res;
}

http::Response rangeRefused(std::uint64_t size) {
  http::Response refused = http::Response::error(416, "range not satisfiable", "HTTP_416");
  refused.setHeader("Content-Range", "bytes */" + std::to_string(size));
  refused.setHeader("Accept-Ranges", "bytes");
  setMediaHeaders(refused);
  return refused;
}

}  // namespace wl::handler
