#pragma once
// The response a handler returns. Plain value; the connection writes it.
#include <boost/json/fwd.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::http {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes shared with other answers (a kept answer), sent instead of `body`.
  std::shared_ptr<const std::string> sharedBody;

  std::string_view content() const { return sharedBody ? std::string_view(*sharedBody) : body; }

  void setHeader(std::string name, std::string value);  // replaces an earlier one
  void addHeader(std::string name, std::string value);  // e.g. Set-Cookie

  // application/json; the value is serialised with its keys in insertion order.
  static Response json(int status, const boost::json::value& v);
  static Response json(const boost::json::value& v) { return json(200, v); }
  // The directly written error body {"error": message, "code": code}.
  static Response error(int status, std::string_view message, std::string_view code);
  static Response noContent();  // 204, empty body
  static Response bytes(int status, std::string contentType, std::string body);
};

}  // namespace wl::http
