#pragma once
// A request body as the server received it: text in memory when it is small, otherwise an
// unlinked temporary file, so a large upload never sits in one string. Copies share the same
// text or file; the file is closed (and, being unlinked from the start, gone) when the last
// copy goes. A Body is read-only after it was built and may be read from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wl::http {

// Bodies up to this size stay in memory; larger ones go to a temporary file.
constexpr std::uint64_t kMemoryBodyBytes = 1 << 20;  // 1 MiB

// Body limits a route can declare (Router::add). A body over its route's limit is answered
// 413 with this message before the handler runs.
constexpr std::uint64_t kSmallBodyLimit = 16 << 10;    // 16 KiB: small unauthenticated forms
constexpr std::uint64_t kJsonBodyLimit = 1 << 20;      // 1 MiB: the default, ordinary JSON
constexpr std::uint64_t kUploadBodyLimit = 104857600;  // 100 MiB: uploads and trip import
constexpr const char* kBodyTooLarge = "request entity too large";

class BodyStream;
class BodyView;

class Body {
 public:
  Body() = default;
  Body(std::string text);  // NOLINT: implicit, so `req.body = "..."` reads naturally
  Body(const char* text) : Body(std::string(text)) {}

  bool inMemory() const { return !file_; }
  std::uint64_t size() const;
  bool empty() const { return size() == 0; }

  // The whole body as text. REQUIRES: inMemory() (bodies within a route's JSON limit always
  // are); a file body throws std::logic_error instead of being loaded.
  const std::string& text() const;
  operator const std::string&() const { return text(); }  // NOLINT: cheap `req.body` access

  // The temporary file's descriptor (positioned reads only: use pread), or -1 in memory.
  // Valid while this Body or a copy of it lives.
  int fd() const;
  // Copies up to `n` bytes starting at `offset`; fewer at the end, 0 past it. A file read
  // that fails throws std::runtime_error with the cause.
  std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) const;
  // Sequential reading of `length` bytes from `offset` (clipped to the body).
  BodyStream stream(std::uint64_t offset = 0, std::uint64_t length = UINT64_MAX) const;
  // `length` bytes from `offset` (clipped to the body) in place, not copied. A file that
  // cannot be mapped throws std::runtime_error with the cause.
  BodyView view(std::uint64_t offset, std::uint64_t length) const;

 private:
  friend class BodyBuilder;
  struct File;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const File> file_;
};

// Reads a range of a body front to back without copying the rest of it anywhere.
class BodyStream {
 public:
  BodyStream(Body body, std::uint64_t offset, std::uint64_t length);
  // Copies up to `n` bytes and advances; 0 once the range is exhausted.
  std::size_t read(char* dst, std::size_t n);
  std::uint64_t remaining() const { return end_ - pos_; }

 private:
  Body body_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

// A range of a body in place: the text itself, or the temporary file mapped read-only, whose
// pages are the kernel's file cache rather than a copy. Keeps what it points into alive.
class BodyView {
 public:
  std::string_view bytes() const { return bytes_; }

 private:
  friend class Body;
  std::shared_ptr<const void> keep_;
  std::string_view bytes_;
};

// Collects a body as it arrives: in memory up to kMemoryBodyBytes, then in a temporary file
// in `dir` (the system temp dir when `dir` is empty). The file is unlinked as soon as it is
// created, so nothing is left behind even when the process is killed. Single-threaded use.
class BodyBuilder {
 public:
  // `expected` is the announced length when known (a larger one goes straight to a file).
  BodyBuilder(std::string dir, std::uint64_t expected);
  // Throws std::runtime_error with the cause when the temporary file cannot be made or written.
  void append(const char* data, std::size_t n);
  Body finish();

 private:
  void spill();
  std::string dir_;
  std::string text_;
  std::shared_ptr<Body::File> file_;
  std::uint64_t size_ = 0;
};

}  // namespace wl::http
