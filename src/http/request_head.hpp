#pragma once
// From a parsed request head to the framework's Request: the part of the server that reads
// outside input before any route runs, kept apart from the connection code so it can be
// checked (and fuzzed) on its own. Internal to src/http: it names Beast types.
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace wl::http {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The request line and header fields; the body comes later, through the body reader.
Request toRequest(const HeadParser::value_type& in, std::string clientIp);

// Only "chunked" is decoded; any other coding (alone or before chunked) is not implemented.
bool transferCodingSupported(const HeadParser::value_type& in);

// The request a header block (request line and fields up to the blank line) becomes, built
// as the server builds it; nullopt when the server would refuse the header (malformed, or a
// transfer coding it does not implement).
std::optional<Request> parseRequestHead(std::string_view head);

}  // namespace wl::http
