#pragma once
// What every answer carrying stored or proxied media bytes says about them: browsers take the
// type as sent and run nothing from the bytes, even when opened on our own origin, where
// device tokens live.
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace wl::handler {

inline void setMediaHeaders(http::Response& res) {
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Content-Security-Policy", "default-src 'none'; sandbox");
}

// "inline" with a file name that is safe in a header: `stem` reduced to ASCII letters, digits,
// ' ', '-', '_' and '.' (others become '_'), then `extension` ("jpg"). A stem that had
// other characters also goes whole, percent-encoded as UTF-8, in filename*.
std::string inlineDisposition(std::string_view stem, std::string_view extension);

}  // namespace wl::handler
