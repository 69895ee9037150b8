#pragma once
// The one outgoing HTTP client: every call to the outside world (hub, search and routing
// services, push services, object storage) goes through fetch(), so time-outs, redirect caps,
// body caps, cancellation, the proxy and the private-address guard are decided in one place.
// Proxy environment variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY…) are never
// read: a call goes through a proxy only when configureClient() names one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::outside {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  // Which outside service this is, for the count of outside calls by service and result.
  const char* service = "other";
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent as is when non-empty (or when the method is POST/PUT/PATCH)

  // A streamed body instead of `body`: called until it returns 0; bodyLength must be set
  // (object storage needs the length up front).
  std::function<std::size_t(char* buf, std::size_t len)> bodyReader;
  std::int64_t bodyLength = -1;

  std::chrono::milliseconds timeout{10000};  // the whole exchange, redirects included
  std::chrono::milliseconds connectTimeout{5000};
  int maxRedirects = 0;                      // 0: a redirect is returned as the answer
  std::size_t maxBodyBytes = 8 << 20;        // larger answers fail with Error::TooLarge
  // Keep what arrived instead of failing: an answer over maxBodyBytes is cut at the cap, and
  // a failure after the first body bytes (time-out, reset) ends the body there. Refusal and
  // cancellation still fail. Response::truncated tells the two endings apart from a whole body.
  bool keepPartialBody = false;

  // Streams the answer instead of collecting it in Response::body; return false to abort
  // (the call then fails with Error::Cancelled). maxBodyBytes still applies.
  std::function<bool(std::string_view chunk)> onData;
  // Called once with the status and headers of the answer before its first body byte reaches
  // onData (not at all for an empty body); return false to abort as onData does.
  std::function<bool(int status, const Headers& headers)> onResponse;
  // Polled while the call runs; true aborts it (e.g. the incoming request went away).
  std::function<bool()> cancelled;

  // Refuse to connect to non-public addresses (isPrivateAddress). Checked on the address
  // actually connected to, after name resolution, on every hop. Through a configured proxy,
  // which resolves the names itself, the host of each hop is resolved here and checked
  // instead; the proxy's own address is allowed.
  bool refusePrivateAddresses = false;
};

struct Response {
  int status = 0;
  Headers headers;   // of the last hop, names lower-cased, in arrival order
  std::string body;  // empty when onData consumed it
  std::string finalUrl;
  bool truncated = false;  // keepPartialBody cut the body short
  std::string contentType() const { return header("content-type"); }
  // First value of the header (name in any case); empty when absent.
  std::string header(std::string_view name) const;
};

class Error : public std::runtime_error {
 public:
  // Setup: libcurl refused an option the client relies on (the text names it).
  enum class Kind { Transport, Timeout, TooLarge, Refused, Cancelled, TooManyRedirects, Setup };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// How every later fetch() reaches the outside, for the whole process.
struct ClientSettings {
  std::string proxy;  // proxy URL ("http://host:port"); empty: connect directly
};
// Called once at start-up, before the first fetch(); fetch() before it connects directly.
// Also checks that libcurl enforces the client's restrictions here (protocols limited to
// http and https); throws Error{Setup} naming the option otherwise, and the outside client
// must then not be used.
void configureClient(const ClientSettings& settings);

// Performs the call on the calling thread. Any HTTP status is a Response; transport failures,
// time-outs, caps, refusals and cancellation throw Error with a readable text.
Response fetch(const Request& req);

// True for addresses fetch() refuses under refusePrivateAddresses (numeric text, v4 or v6):
// unspecified, loopback, private, shared (100.64/10), link-local, protocol-assignment
// (192.0.0/24), benchmarking (198.18/15), multicast and reserved v4; their v6 counterparts,
// v4-mapped and v4-compatible forms, NAT64 (64:ff9b::/96), 6to4 (2002::/16) and site-local
// (fec0::/10); and any text that is not an address.
bool isPrivateAddress(std::string_view numericAddress);

}  // namespace wl::outside
