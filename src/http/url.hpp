#pragma once
// Small URL helpers shared by the server and the router.
#include <string>
#include <string_view>

namespace wl::http {

// Decodes %XX escapes; an escape that is not two hex digits is kept as written, so a
// malformed path still reaches the router (and ends in 404) instead of failing the request.
std::string percentDecode(std::string_view in);

// The path part of a request target (everything before '?' or '#').
std::string_view targetPath(std::string_view target);

// An absolute-form target ("http://host:port/p?q", as sent to proxies) reduced to its
// origin form ("/p?q"); any other target is returned unchanged.
std::string originForm(std::string_view target);

}  // namespace wl::http
