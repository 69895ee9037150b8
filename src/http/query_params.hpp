#pragma once
// Numeric query parameters: a value that is absent or does not parse as a whole takes the
// fallback. Doubles must be finite ("nan" and "inf" are not coordinates).
#include <string_view>

#include "http/request.hpp"

namespace wl::http {

long long queryInt(const http::Request& req, std::string_view name, long long fallback);
double queryDouble(const http::Request& req, std::string_view name, double fallback);

// A list's page size from "limit": `fallback` when absent, unreadable or below 1 (PostgreSQL
// refuses a negative LIMIT and SQLite reads it as none), at most `max`, so that one request
// cannot ask for the whole table in one answer.
long long queryLimit(const http::Request& req, long long fallback, long long max);

}  // namespace wl::http
