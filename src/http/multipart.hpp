#pragma once
// multipart/form-data bodies (RFC 7578). Parts are located, not copied: each part is a byte
// range of the body, read through the form (a text field as a string, a file as a stream),
// so a 100 MiB upload in a file body stays in that file. The form keeps its own reference to
// the body. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.hpp"

namespace wl::http {

// Thrown for a body that is not a well-formed multipart form; what() says what is wrong.
struct MultipartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MultipartPart {
  std::string name;                     // the form field name
  std::optional<std::string> filename;  // set for file parts (may be empty text)
  std::string contentType;              // the part's Content-Type, empty when absent
  std::uint64_t offset = 0;             // where the part's data starts in the body
  std::uint64_t size = 0;               // its length in bytes
};

class MultipartForm {
 public:
  explicit MultipartForm(Body body) : body_(std::move(body)) {}

  std::vector<MultipartPart> parts;
  // The first file part named `name`, or nullptr.
  const MultipartPart* file(std::string_view name) const;
  // The first non-file part named `name`. A text field larger than kMemoryBodyBytes throws
  // MultipartError rather than being loaded.
  std::optional<std::string> value(std::string_view name) const;
  // The bytes of `part`, front to back.
  BodyStream open(const MultipartPart& part) const { return body_.stream(part.offset, part.size); }
  // The bytes of `part` in place (Body::view).
  BodyView view(const MultipartPart& part) const { return body_.view(part.offset, part.size); }
  // The body the parts point into (e.g. its fd() for a file body).
  const Body& body() const { return body_; }

 private:
  Body body_;
};

// Parses `body` with the boundary from `contentType` (the request's Content-Type header).
// Throws MultipartError when the type is not multipart/form-data, the boundary is missing,
// a part lacks its headers or Content-Disposition name, or the closing delimiter is missing.
MultipartForm parseMultipart(const Body& body, std::string_view contentType);

}  // namespace wl::http
