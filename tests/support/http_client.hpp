#pragma once
// A small blocking HTTP/1.1 client for tests. Keeps one connection alive between requests
// and reconnects when the server closed it. Not thread-safe: one client per thread.
#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wl::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;
  HeaderList headers;
  std::string body;
  // Case-insensitive; empty when absent.
  std::string header(const std::string& name) const;
  // The body parsed as JSON; throws std::runtime_error (with the body) when it is not JSON.
  boost::json::value json() const;
};

class HttpClient {
 public:
  HttpClient(std::string host, unsigned short port);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // A non-empty body goes with Content-Type application/json unless `headers` sets one.
  HttpResult request(const std::string& method, const std::string& target,
                     const std::string& body = "", const HeaderList& headers = {});
  HttpResult get(const std::string& target, const HeaderList& headers = {}) {
    return request("GET", target, "", headers);
  }
  HttpResult post(const std::string& target, const std::string& body = "", const HeaderList& headers = {}) {
    return request("POST", target, body, headers);
  }
  HttpResult put(const std::string& target, const std::string& body = "", const HeaderList& headers = {}) {
    return request("PUT", target, body, headers);
  }
  HttpResult patch(const std::string& target, const std::string& body = "", const HeaderList& headers = {}) {
    return request("PATCH", target, body, headers);
  }
  HttpResult del(const std::string& target, const std::string& body = "", const HeaderList& headers = {}) {
    return request("DELETE", target, body, headers);
  }

  // Sends "Authorization: Bearer <token>" with every later request; empty clears it.
  void setBearer(std::string token);
  // Connections opened so far (1 while keep-alive holds).
  int connectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wl::test
