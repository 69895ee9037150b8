/*
 * Performs one blocking HTTP request with libcurl, under limits on time, size, redirects and, if
 * asked, on which addresses may be reached. fetch wraps fetchOnce and counts the outcome;
 * fetchOnce sets up a fresh handle, and libcurl then calls back into the functions here, which
 * share one Exchange for that call. A callback can only stop the transfer, so it leaves its reason
 * in the Exchange, and fetchOnce turns that into the right Error afterwards. The proxy setting is
 * the state shared between calls, guarded by a mutex.
 */
#include "outside/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "core/metrics.hpp"

namespace wl::outside {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 would be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines arrive from libcurl with their CR LF still attached, so line ends are trimmed at
  // the back only.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl's global set-up must come before its first handle; call_once makes concurrent first
// calls wait until it is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex settingsMu;
ClientSettings settings;  // guarded by settingsMu

// Returns a copy, so the lock is not held during a transfer and a call keeps the same proxy from
// start to end even if configureClient runs meanwhile.
ClientSettings currentSettings() {
  std::lock_guard lock(settingsMu);
  return settings;
}

// An option libcurl refuses would silently drop a limit or a guard, so none goes unchecked.
template <typename T>
void setOption(CURL* h, CURLoption option, T value, const char* name) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK) {
    throw Error(Error::Kind::Setup, std::string("could not set ") + name + ": " + curl_easy_strerror(rc));
  }
}

void restrictProtocols(CURL* h) {
  setOption(h, CURLOPT_PROTOCOLS_STR, "http,https", "CURLOPT_PROTOCOLS_STR");
  setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "CURLOPT_REDIR_PROTOCOLS_STR");
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings from curl_url_get belong to libcurl's allocator and must go back through curl_free.
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

struct Hop {
  std::string url;   // absolute
  std::string host;  // IPv6 literals without their brackets
};

// `ref` (a redirect's Location may be relative) resolved against `base`; an empty host when
// it cannot be read.
Hop resolveHop(const std::string& base, const std::string& ref) {
  // Setting a URL on a handle that already holds one resolves the new one against it: "z" on the
  // path "/x/y" gives "/x/z". An absolute `ref` replaces the base.
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::string();
    std::unique_ptr<char, TextDeleter> text(raw);
    return std::string(text.get());
  };
  Hop hop{part(CURLUPART_URL), part(CURLUPART_HOST)};
  // libcurl gives an IPv6 host in brackets, which getaddrinfo would not understand.
  if (hop.host.size() > 2 && hop.host.front() == '[' && hop.host.back() == ']') {
    hop.host = hop.host.substr(1, hop.host.size() - 2);
  }
  return hop;
}

// Through a proxy the sockets all lead to the proxy, so a hop is judged by what its host name
// resolves to here: the first non-public address, or a reason it cannot be judged; nothing
// when every address is public. (The proxy resolves the name again; its own egress rules
// cover a name that changes in between.)
std::optional<std::string> nonPublicAddressOf(const std::string& host) {
  if (host.empty()) return "unreadable host";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that cannot be resolved here counts as non-public, so a failed lookup refuses the hop
  // and does not let it through.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return host + " (unresolvable)";
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // One non-public address is enough to refuse the name, since the proxy may pick any of them.
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    }
    // `text` stays empty for a family other than IPv4 and IPv6; that is refused as well.
    if (text[0] == 0 || isPrivateAddress(text)) return text[0] ? std::string(text) : host + " (unknown family)";
  }
  return std::nullopt;
}

// State shared with libcurl's callbacks for one call.
struct Exchange {
  // Holds references only, so the request and the response must outlive the transfer.
  Exchange(const Request& r, Response& out) : req(r), res(out) {}
  const Request& req;
  Response& res;
  std::size_t received = 0;
  bool tooLarge = false;
  bool consumerStopped = false;
  bool refused = false;
  std::string refusedAddress;
  bool judgeHostNames = false;  // proxied: hops are checked by name, not by socket
  std::string hopUrl;           // the URL of the hop under way, for relative redirects
  int status = 0;          // of the hop whose headers arrived last
  bool responded = false;  // onResponse was called
};

// Receives the body piece by piece. The cap is checked before anything is stored or passed on, and
// CURL_WRITEFUNC_ERROR makes libcurl end the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  if (x.received + len > x.req.maxBodyBytes) {
    // Fills the body exactly to the cap: with a cap of 100, 90 bytes received and a piece of 30,
    // the first 10 are kept. `received` never exceeds the cap before this point, so the
    // subtraction cannot wrap.
    if (x.req.keepPartialBody && !x.req.onData) x.res.body.append(data, x.req.maxBodyBytes - x.received);
    // Set past the cap so that it is above zero even if this was the first piece; fetchOnce needs
    // that to return the partial body.
    x.received = x.req.maxBodyBytes + 1;
    x.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  x.received += len;
  // Waits for the first body bytes, when the headers are complete, and runs at most once. The
  // consumer can decline here before it is given any data.
  if (!x.responded && x.req.onResponse) {
    x.responded = true;
    if (!x.req.onResponse(x.status, x.res.headers)) {
      x.consumerStopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (x.req.onData) {
    if (!x.req.onData(std::string_view(data, len))) {
      x.consumerStopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    x.res.body.append(data, len);
  }
  return len;
}

// Called by libcurl once for each header line, status lines included, and for each hop of a
// redirect chain.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    x.res.headers.clear();  // a new hop (redirect or 100-continue) starts over
    const auto space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/2 200" gives 200. A status line
    // without a space gives 0.
    x.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored in lower case, which Response::header and the "location" test below rely
    // on; values keep their case.
    x.res.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    const auto& [name, value] = x.res.headers.back();
    // Only a redirect that libcurl is going to follow is judged; with redirects turned off, the
    // Location is just another header.
    if (x.judgeHostNames && name == "location" && x.status >= 300 && x.status < 400 && x.req.maxRedirects > 0) {
      Hop next = resolveHop(x.hopUrl, value);
      if (auto bad = nonPublicAddressOf(next.host)) {
        x.refused = true;
        x.refusedAddress = *bad;
        return 0;  // aborts the call before the redirect is followed
      }
      // The next relative Location must be resolved against this hop, not against the first URL.
      x.hopUrl = std::move(next.url);
    }
  }
  return line.size();
}

// The caller's reader may write at most size * n bytes into `buf`; its return value goes to
// libcurl as the number written.
std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  return x.req.bodyReader(buf, size * n);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which fetchOnce reports
  // as cancelled.
  return x.req.cancelled && x.req.cancelled() ? 1 : 0;
}

std::string numericAddress(const curl_sockaddr* a) {
  // Stays empty for a family other than the two below, which onOpenSocket treats as an address it
  // cannot judge.
  char text[INET6_ADDRSTRLEN] = {};
  if (a->family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr, text, sizeof text);
  } else if (a->family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

// The check sits where the socket is opened, so it sees the address really connected to on
// every hop; a second DNS answer cannot slip past it.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* a) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string addr = numericAddress(a);
  // Skipped when hops are judged by name: the socket then leads to the proxy, which may well sit
  // on a private address.
  if (x.req.refusePrivateAddresses && !x.judgeHostNames && (addr.empty() || isPrivateAddress(addr))) {
    x.refused = true;
    x.refusedAddress = addr.empty() ? "unknown address family" : addr;
    return CURL_SOCKET_BAD;
  }
  // Replacing libcurl's own socket call means creating the socket here; SOCK_CLOEXEC keeps it from
  // leaking into programs the process starts.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Must run while the handle is alive: the effective URL is libcurl's memory and is copied into the
// response here. After redirects both values describe the last hop.
Response finish(CURL* h, Response res) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  res.status = static_cast<int>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    res.finalUrl = effective;
  }
  return res;
}

}  // namespace

std::string Response::header(std::string_view name) const {
  const std::string want = lower(name);
  // Returns the first match, so of a repeated header only the first value is seen; an absent one
  // gives "".
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return {};
}

bool isPrivateAddress(std::string_view numericAddress) {
  const std::string text(numericAddress);
  unsigned char b[16];
  // Works on the four bytes in network order. The masks compare leading bits: after 100, a second
  // byte of 100 gives 100 & 0xC0 = 64 and is private, while 128 gives 128 and is not. From 224 up
  // lie multicast, the reserved block and broadcast.
  auto v4Private = [](const unsigned char* a) {
    return a[0] == 0 || a[0] == 10 || a[0] == 127 ||
           (a[0] == 100 && (a[1] & 0xC0) == 64) ||                 // 100.64.0.0/10, carrier NAT
           (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 0 && a[2] == 0) ||               // 192.0.0.0/24
           (a[0] == 192 && a[1] == 168) || (a[0] == 198 && (a[1] & 0xFE) == 18) ||  // 198.18.0.0/15
           a[0] >= 224;
  };
  if (inet_pton(AF_INET, text.c_str(), b) == 1) return v4Private(b);
  // Text that is no numeric address counts as private, so a caller's check fails closed; host
  // names must be resolved first.
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return true;  // not an address we can judge
  static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char nat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // An IPv4 address written in IPv6 form is judged by its last four bytes, or a private one could
  // pass in this disguise.
  if (std::memcmp(b, mappedPrefix, 12) == 0) return v4Private(b + 12);
  // ::/96 holds ::, ::1 and the old v4-compatible forms; NAT64 and 6to4 lead to v4 hosts
  // (our own network's among them) through a gateway.
  if (std::all_of(b, b + 12, [](unsigned char c) { return c == 0; })) return true;
  if (std::memcmp(b, nat64Prefix, 12) == 0) return true;    // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return true;            // 2002::/16
  if ((b[0] & 0xFE) == 0xFC) return true;                   // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0x80) == 0x80) return true;   // fe80::/10 and fec0::/10
  if (b[0] == 0xFF) return true;                            // multicast
  return false;
}

void configureClient(const ClientSettings& wanted) {
  globalInit();
  // Tries the options on a throwaway handle first. If libcurl refuses one, the exception leaves
  // before `settings` is touched and the earlier configuration stays in force.
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) throw Error(Error::Kind::Setup, "could not create an HTTP client handle");
  restrictProtocols(probe.get());
  setOption(probe.get(), CURLOPT_PROXY, wanted.proxy.c_str(), "CURLOPT_PROXY");
  std::lock_guard lock(settingsMu);
  // Calls already under way hold their own copy and keep the proxy they started with.
  settings = wanted;
}

namespace {
Response fetchOnce(const Request& req);

// Gives the label for the metrics. Kinds without a case, such as Setup, Transport and
// TooManyRedirects, share "error".
const char* resultOf(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Timeout: return "timeout";
    case Error::Kind::Refused: return "refused";
    case Error::Kind::Cancelled: return "cancelled";
    case Error::Kind::TooLarge: return "too_large";
    default: return "error";
  }
}
}  // namespace

// Adds one count per call, whatever the outcome. An answer of 400 or above is counted as
// http_error but still returned normally; errors are rethrown unchanged, with their kind.
Response fetch(const Request& req) {
  try {
    Response res = fetchOnce(req);
    metrics::outsideCalls().add({req.service, res.status < 400 ? "ok" : "http_error"});
    return res;
  } catch (const Error& e) {
    metrics::outsideCalls().add({req.service, resultOf(e.kind())});
    throw;
  } catch (...) {
    metrics::outsideCalls().add({req.service, "error"});
    throw;
  }
}

namespace {
Response fetchOnce(const Request& req) {
  globalInit();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw Error(Error::Kind::Transport, "could not create an HTTP client handle");
  CURL* h = curl.get();

  Response res;
  Exchange x{req, res};
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headerList;
  for (const auto& [k, v] : req.headers) {
    // libcurl takes "Name:" with nothing after it as an order to drop the header; "Name;" sends it
    // with an empty value.
    const std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) throw Error(Error::Kind::Transport, "out of memory building request headers");
    // The append may return the same head it was given, so ownership is released before reset;
    // otherwise reset would free the list just extended. If the append fails, headerList still
    // owns the old list and frees it.
    headerList.release();
    headerList.reset(next);
  }

  const ClientSettings client = currentSettings();
  // Host names are judged only behind a proxy; on a direct connection onOpenSocket checks the
  // address itself.
  x.judgeHostNames = req.refusePrivateAddresses && !client.proxy.empty();
  x.hopUrl = req.url;
  if (x.judgeHostNames) {
    // onHeader sees only redirects, so the first URL has to be judged here. Resolving it against
    // itself merely splits out the host.
    if (auto bad = nonPublicAddressOf(resolveHop(req.url, req.url).host)) {
      throw Error(Error::Kind::Refused, "refused to connect to non-public address " + *bad);
    }
  }

  setOption(h, CURLOPT_URL, req.url.c_str(), "CURLOPT_URL");
  setOption(h, CURLOPT_ERRORBUFFER, errbuf, "CURLOPT_ERRORBUFFER");
  // Stops libcurl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  setOption(h, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
  restrictProtocols(h);
  // "" turns off the proxy environment variables; a configured proxy serves every host.
  setOption(h, CURLOPT_PROXY, client.proxy.c_str(), "CURLOPT_PROXY");
  // An empty list overrides the no_proxy environment variable, which could otherwise send some
  // hosts past the proxy.
  if (!client.proxy.empty()) setOption(h, CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY");
  setOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()), "CURLOPT_TIMEOUT_MS");
  // Connecting may not take longer than the whole request is allowed to.
  setOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(req.connectTimeout, req.timeout).count()),
            "CURLOPT_CONNECTTIMEOUT_MS");
  setOption(h, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L, "CURLOPT_FOLLOWLOCATION");
  setOption(h, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects), "CURLOPT_MAXREDIRS");
  const std::string method = req.method.empty() ? "GET" : req.method;
  // Not set when a partial body is wanted, since libcurl would then fail before delivering its
  // start; nor for HEAD, whose announced length describes a body that is not sent. onBody enforces
  // the cap in either case.
  if (!req.keepPartialBody && method != "HEAD") {  // an announced length over the cap fails before any byte
    setOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBodyBytes), "CURLOPT_MAXFILESIZE_LARGE");
  }
  // libcurl keeps the pointer and makes no copy, so headerList must live until the transfer ends.
  setOption(h, CURLOPT_HTTPHEADER, headerList.get(), "CURLOPT_HTTPHEADER");
  setOption(h, CURLOPT_WRITEFUNCTION, onBody, "CURLOPT_WRITEFUNCTION");
  setOption(h, CURLOPT_WRITEDATA, &x, "CURLOPT_WRITEDATA");
  setOption(h, CURLOPT_HEADERFUNCTION, onHeader, "CURLOPT_HEADERFUNCTION");
  setOption(h, CURLOPT_HEADERDATA, &x, "CURLOPT_HEADERDATA");
  setOption(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket, "CURLOPT_OPENSOCKETFUNCTION");
  setOption(h, CURLOPT_OPENSOCKETDATA, &x, "CURLOPT_OPENSOCKETDATA");
  if (req.cancelled) {
    setOption(h, CURLOPT_XFERINFOFUNCTION, onProgress, "CURLOPT_XFERINFOFUNCTION");
    setOption(h, CURLOPT_XFERINFODATA, &x, "CURLOPT_XFERINFODATA");
    // libcurl calls the progress function only when NOPROGRESS is 0.
    setOption(h, CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS");
  }

  if (req.bodyReader) {
    // Upload mode streams the body through onRead and makes the request a PUT, so any other method
    // must be named explicitly.
    setOption(h, CURLOPT_UPLOAD, 1L, "CURLOPT_UPLOAD");
    setOption(h, CURLOPT_READFUNCTION, onRead, "CURLOPT_READFUNCTION");
    setOption(h, CURLOPT_READDATA, &x, "CURLOPT_READDATA");
    setOption(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.bodyLength), "CURLOPT_INFILESIZE_LARGE");
    if (method != "PUT") setOption(h, CURLOPT_CUSTOMREQUEST, method.c_str(), "CURLOPT_CUSTOMREQUEST");
  } else if (!req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // Used even for an empty body, so that POST, PUT and PATCH send a length of 0. libcurl does
    // not copy the bytes, so req.body must stay unchanged during the transfer; the explicit size
    // lets it contain zero bytes. This option implies POST, hence the override for other methods.
    setOption(h, CURLOPT_POSTFIELDS, req.body.data(), "CURLOPT_POSTFIELDS");
    setOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()), "CURLOPT_POSTFIELDSIZE_LARGE");
    if (method != "POST") setOption(h, CURLOPT_CUSTOMREQUEST, method.c_str(), "CURLOPT_CUSTOMREQUEST");
  } else if (method == "HEAD") {
    // NOBODY tells libcurl to expect no body; merely naming the method HEAD would leave it waiting
    // for one.
    setOption(h, CURLOPT_NOBODY, 1L, "CURLOPT_NOBODY");
  } else if (method != "GET") {
    setOption(h, CURLOPT_CUSTOMREQUEST, method.c_str(), "CURLOPT_CUSTOMREQUEST");
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Comes first because libcurl knows only that a callback failed or no socket opened; the flag
    // holds the true reason, and a refused hop must never pass as a partial answer.
    if (x.refused) {
      throw Error(Error::Kind::Refused, "refused to connect to non-public address " + x.refusedAddress);
    }
    // With keepPartialBody, passing the cap, a time-out or a broken connection still returns what
    // arrived, marked as truncated. A stop by the consumer or by `cancelled` is excluded and
    // throws below.
    if (x.req.keepPartialBody && !x.consumerStopped && rc != CURLE_ABORTED_BY_CALLBACK &&
        x.received > 0) {
      res.truncated = true;
      return finish(h, std::move(res));
    }
    // Two ways to be too large: onBody counted past the cap, or the announced length was already
    // over it.
    if (x.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      throw Error(Error::Kind::TooLarge,
                  "response body exceeds " + std::to_string(req.maxBodyBytes) + " bytes");
    }
    // A consumer that returned false and a `cancelled` that returned true look the same to the
    // caller.
    if (x.consumerStopped || rc == CURLE_ABORTED_BY_CALLBACK) {
      throw Error(Error::Kind::Cancelled, "request cancelled");
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Error(Error::Kind::Timeout, detail);
    if (rc == CURLE_TOO_MANY_REDIRECTS) throw Error(Error::Kind::TooManyRedirects, detail);
    throw Error(Error::Kind::Transport, detail);
  }
  return finish(h, std::move(res));
}
}  // namespace

}  // namespace wl::outside
