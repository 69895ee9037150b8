#pragma once
// The one outgoing HTTP client: every call to the outside world (hub, search and routing
// services, push services, object storage) goes through fetch(), so time-outs, redirect caps,
// body caps, cancellation and the private-address guard are decided in one place.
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

  // Refuse to connect to loopback, private, link-local, unspecified and multicast addresses.
  // Checked on the address actually connected to, after name resolution, on every hop.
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
  enum class Kind { Transport, Timeout, TooLarge, Refused, Cancelled, TooManyRedirects };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Performs the call on the calling thread. Any HTTP status is a Response; transport failures,
// time-outs, caps, refusals and cancellation throw Error with a readable text.
Response fetch(const Request& req);

// True for addresses fetch() refuses under refusePrivateAddresses (numeric text, v4 or v6).
bool isPrivateAddress(std::string_view numericAddress);

}  // namespace wl::outside
