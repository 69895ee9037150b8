#pragma once
// multipart/form-data bodies (RFC 7578). The parts are copied out of the body, so the result
// does not depend on the request's lifetime. Pure functions; any thread.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wl::http {

// Thrown for a body that is not a well-formed multipart form; what() says what is wrong.
struct MultipartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MultipartPart {
  std::string name;                     // the form field name
  std::optional<std::string> filename;  // set for file parts (may be empty text)
  std::string contentType;              // the part's Content-Type, empty when absent
  std::string data;
};

struct MultipartForm {
  std::vector<MultipartPart> parts;
  // The first file part named `name`, or nullptr.
  const MultipartPart* file(std::string_view name) const;
  // The first non-file part named `name`.
  std::optional<std::string> value(std::string_view name) const;
};

// Parses `body` with the boundary from `contentType` (the request's Content-Type header).
// Throws MultipartError when the type is not multipart/form-data, the boundary is missing,
// a part lacks its headers or Content-Disposition name, or the closing delimiter is missing.
MultipartForm parseMultipart(std::string_view body, std::string_view contentType);

}  // namespace wl::http
