#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <stdexcept>

namespace wl::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

}  // namespace

std::string HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return {};
}

boost::json::value HttpResult::json() const {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec) throw std::runtime_error("response body is not JSON: " + body.substr(0, 500));
  return v;
}

struct HttpClient::Impl {
  std::string host;
  unsigned short port;
  asio::io_context ioc;
  std::unique_ptr<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  std::string bearer;
  int opened = 0;

  void connect() {
    stream = std::make_unique<beast::tcp_stream>(ioc);
    buffer.clear();
    tcp::resolver resolver(ioc);
    stream->connect(resolver.resolve(host, std::to_string(port)));
    ++opened;
  }

  HttpResult roundTrip(bhttp::request<bhttp::string_body>& req) {
    bhttp::write(*stream, req);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    // The answer to HEAD announces a length but carries no body.
    if (req.method() == bhttp::verb::head) parser.skip(true);
    bhttp::read(*stream, buffer, parser);
    auto& res = parser.get();
    HttpResult out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(res.body());
    if (!res.keep_alive()) stream.reset();
    return out;
  }
};

HttpClient::HttpClient(std::string host, unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::setBearer(std::string token) { impl_->bearer = std::move(token); }

int HttpClient::connectionsOpened() const { return impl_->opened; }

HttpResult HttpClient::request(const std::string& method, const std::string& target,
                               const std::string& body, const HeaderList& headers) {
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, impl_->host + ":" + std::to_string(impl_->port));
  if (!impl_->bearer.empty()) req.set(bhttp::field::authorization, "Bearer " + impl_->bearer);
  bool hasType = false;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, "Content-Type")) hasType = true;
    req.set(k, v);
  }
  if (!body.empty() && !hasType) req.set(bhttp::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();

  // A kept-alive connection the server has since closed fails on first use: retry once on a
  // fresh connection.
  bool fresh = !impl_->stream;
  if (fresh) impl_->connect();
  try {
    return impl_->roundTrip(req);
  } catch (const boost::system::system_error&) {
    if (fresh) throw;
    impl_->connect();
    return impl_->roundTrip(req);
  }
}

}  // namespace wl::test
