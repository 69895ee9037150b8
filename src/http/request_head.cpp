/*
 * Turns a parsed HTTP header block into a Request and decides whether its transfer coding can be
 * handled. parseRequestHead() runs the whole path on a plain string: parse, check the coding,
 * convert. The resulting Request has no body and no body reader yet.
 */
#include "http/request_head.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>

#include "http/url.hpp"

namespace wl::http {

namespace bhttp = boost::beast::http;

Request toRequest(const HeadParser::value_type& in, std::string clientIp) {
  Request req;
  req.method = std::string(in.method_string());
  req.target = originForm(in.target());
  req.path = percentDecode(targetPath(req.target));
  if (req.path.empty()) req.path = "/";
  req.clientIp = std::move(clientIp);
  for (const auto& field : in) {
    // Copied, so the Request does not depend on the parser's storage.
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

bool transferCodingSupported(const HeadParser::value_type& in) {
  auto count = in.count(bhttp::field::transfer_encoding);
  if (count == 0) return true;
  // Refused even if each field says "chunked": the lookup below would see just one of them.
  if (count > 1) return false;
  std::string_view te = in[bhttp::field::transfer_encoding];
  while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
  while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
  return boost::beast::iequals(te, "chunked");
}

std::optional<Request> parseRequestHead(std::string_view head) {
  HeadParser parser;
  // Otherwise a large Content-Length alone would make the parser reject the head.
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done() || !transferCodingSupported(parser.get())) return std::nullopt;
  return toRequest(parser.get(), "127.0.0.1");
}

}  // namespace wl::http
