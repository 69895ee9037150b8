#pragma once
// Numeric query parameters: a value that is absent or does not parse as a whole takes the
// fallback. Doubles must be finite ("nan" and "inf" are not coordinates).
#include <string_view>

#include "http/request.hpp"

namespace wl::handler {

long long queryInt(const http::Request& req, std::string_view name, long long fallback);
double queryDouble(const http::Request& req, std::string_view name, double fallback);

}  // namespace wl::handler
