// A multipart upload: the first line is the Content-Type header value, the rest the body.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "http/multipart.hpp"

using namespace wl::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto eol = in.find('\n');
  if (eol == std::string_view::npos) return 0;
  const Body body(std::string(in.substr(eol + 1)));
  try {
    const MultipartForm form = parseMultipart(body, in.substr(0, eol));
    for (const MultipartPart& part : form.parts) {
      // Parts are byte ranges of the body; one reaching past it would be read out of bounds.
      if (part.offset > body.size() || part.size > body.size() - part.offset) __builtin_trap();
      (void)form.value(part.name);
    }
  } catch (const std::exception&) {
    // Malformed forms are refused with an HttpError.
  }
  return 0;
}
