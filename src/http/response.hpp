#pragma once
// The response a handler returns. Plain value; the connection writes it.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wl::http {

// A body the connection sends from where it lies instead of from memory: an open file
// (sent with sendfile) or bytes read chunk by chunk, the next one only once the one before
// has been written, so a slow reader holds one chunk at a time. Destroyed once the answer
// has been written or the connection has gone; release what the stream holds there.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The bytes the body has, announced as Content-Length before any of them is sent.
  virtual std::uint64_t length() const = 0;
  // A descriptor whose bytes from `fileOffset()` are the body, or -1 when read() must be used.
  virtual int fileDescriptor() const { return -1; }
  virtual std::uint64_t fileOffset() const { return 0; }
  // Copies the next bytes into `buf`; 0 at the end. May block (runs on the worker pool, one
  // call at a time). A throw, or an end before length() bytes, cuts the connection.
  virtual std::size_t read(char* buf, std::size_t len) = 0;
};

// A render of an answer that other requests asking the same thing wait for, instead of each
// rendering it again (http/answer_cache). Safe from any thread.
class SharedRender {
 public:
  // Calls `done` once the render has finished: at once, here, if it already has; else on the
  // thread that finishes it.
  void whenDone(std::function<void()> done);
  // The answer to share, or nullptr when the render gave none (an error, an exception).
  void finish(std::shared_ptr<const struct Response> answer);
  std::shared_ptr<const struct Response> answer() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  bool done_ = false;                              // GUARDED_BY(mu_)
  std::shared_ptr<const struct Response> answer_;  // GUARDED_BY(mu_)
  std::vector<std::function<void()>> waiters_;     // GUARDED_BY(mu_)
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes shared with other answers (a kept answer), sent instead of `body`.
  std::shared_ptr<const std::string> sharedBody;
  // A streamed body, sent instead of both (HEAD announces its length).
  std::shared_ptr<BodySource> source;
  // Not an answer: the same answer is being rendered for another request. The connection waits
  // for that render without holding a thread, then handles the request again with
  // Request::awaited set to it.
  std::shared_ptr<SharedRender> awaiting;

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
