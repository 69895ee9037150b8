#include "outside/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace wl::outside {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with libcurl's callbacks for one call.
struct Exchange {
  Exchange(const Request& r, Response& out) : req(r), res(out) {}
  const Request& req;
  Response& res;
  std::size_t received = 0;
  bool tooLarge = false;
  bool consumerStopped = false;
  bool refused = false;
  std::string refusedAddress;
  int status = 0;          // of the hop whose headers arrived last
  bool responded = false;  // onResponse was called
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  if (x.received + len > x.req.maxBodyBytes) {
    if (x.req.keepPartialBody && !x.req.onData) x.res.body.append(data, x.req.maxBodyBytes - x.received);
    x.received = x.req.maxBodyBytes + 1;
    x.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  x.received += len;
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

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    x.res.headers.clear();  // a new hop (redirect or 100-continue) starts over
    const auto space = line.find(' ');
    x.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    x.res.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  return x.req.bodyReader(buf, size * n);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  return x.req.cancelled && x.req.cancelled() ? 1 : 0;
}

std::string numericAddress(const curl_sockaddr* a) {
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
  if (x.req.refusePrivateAddresses && (addr.empty() || isPrivateAddress(addr))) {
    x.refused = true;
    x.refusedAddress = addr.empty() ? "unknown address family" : addr;
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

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
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return {};
}

bool isPrivateAddress(std::string_view numericAddress) {
  const std::string text(numericAddress);
  unsigned char b[16];
  auto v4Private = [](const unsigned char* a) {
    return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
           (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) || a[0] >= 224;
  };
  if (inet_pton(AF_INET, text.c_str(), b) == 1) return v4Private(b);
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return true;  // not an address we can judge
  static const unsigned char zero[16] = {};
  static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mappedPrefix, 12) == 0) return v4Private(b + 12);
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return true;                                         // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                         // fe80::/10
  if (b[0] == 0xFF) return true;                                                  // multicast
  return false;
}

Response fetch(const Request& req) {
  globalInit();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw Error(Error::Kind::Transport, "could not create an HTTP client handle");
  CURL* h = curl.get();

  Response res;
  Exchange x{req, res};
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headerList;
  for (const auto& [k, v] : req.headers) {
    const std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) throw Error(Error::Kind::Transport, "out of memory building request headers");
    headerList.release();
    headerList.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(req.connectTimeout, req.timeout).count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
  if (req.cancelled) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string method = req.method.empty() ? "GET" : req.method;
  if (req.bodyReader) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.bodyLength));
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (!req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (x.refused) {
      throw Error(Error::Kind::Refused, "refused to connect to non-public address " + x.refusedAddress);
    }
    if (x.req.keepPartialBody && !x.consumerStopped && rc != CURLE_ABORTED_BY_CALLBACK &&
        x.received > 0) {
      res.truncated = true;
      return finish(h, std::move(res));
    }
    if (x.tooLarge) {
      throw Error(Error::Kind::TooLarge,
                  "response body exceeds " + std::to_string(req.maxBodyBytes) + " bytes");
    }
    if (x.consumerStopped || rc == CURLE_ABORTED_BY_CALLBACK) {
      throw Error(Error::Kind::Cancelled, "request cancelled");
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Error(Error::Kind::Timeout, detail);
    if (rc == CURLE_TOO_MANY_REDIRECTS) throw Error(Error::Kind::TooManyRedirects, detail);
    throw Error(Error::Kind::Transport, detail);
  }
  return finish(h, std::move(res));
}

}  // namespace wl::outside
