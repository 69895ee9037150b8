#pragma once
// JSON parsing of request bodies with two bounds a hostile body cannot push past: nesting
// depth, and the memory the parser and the parsed value may take while parsing. A body in a
// file is fed to the parser in pieces, never loaded whole. Any thread.
#include <boost/json/value.hpp>
#include <cstddef>

#include "http/body.hpp"

namespace wl::http {

constexpr std::size_t kMaxJsonDepth = 32;
// Enough for the worst-case tree of a 1 MiB body (about 16× its text) with room to spare.
constexpr std::size_t kMaxJsonMemoryBytes = 64u << 20;

// HoldsNul: a string or key holds U+0000, which PostgreSQL cannot store in text (it would
// cut the text there), so no body carries one to any handler.
enum class JsonBodyError { None, Invalid, TooLarge, HoldsNul };

// The parsed value, or null with `error` set. The value keeps its own allocator, which stops
// counting once parsing is over, so a handler may go on changing the value freely.
boost::json::value parseJsonBody(const Body& body, JsonBodyError& error,
                                 std::size_t maxMemory = kMaxJsonMemoryBytes);

}  // namespace wl::http
