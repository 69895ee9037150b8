/*
 * Builds the answers handlers return and lets several requests wait for one render. error() goes
 * through json(), and json() through bytes(), which sets the content type. A SharedRender queues
 * callbacks until finish() stores the answer and runs them.
 */
#include "http/response.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/json_text.hpp"
#include <boost/json/value.hpp>
#include <strings.h>

namespace wl::http {

void Response::setHeader(std::string name, std::string value) {
  // Only the first header of that name is replaced; further ones added with addHeader() stay.
  for (auto& [k, v] : headers) {
    if (k.size() == name.size() && ::strncasecmp(k.c_str(), name.c_str(), k.size()) == 0) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::addHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

Response Response::json(int status, const boost::json::value& v) {
  return bytes(status, "application/json", serializeJson(v));
}

Response Response::error(int status, std::string_view message, std::string_view code) {
  boost::json::object o;
  o["error"] = message;
  if (!code.empty()) o["code"] = code;  // the code is left out when empty
  return json(status, o);
}

void SharedRender::whenDone(std::function<void()> done) {
  {
    std::lock_guard lk(mu_);
    if (!done_) {
      waiters_.push_back(std::move(done));
      return;
    }
  }
  // Run without the lock, because the callback may call answer(), which takes the same
  // non-recursive mutex.
  done();
}

void SharedRender::finish(std::shared_ptr<const Response> answer) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lk(mu_);
    // The flag is set and the queue emptied under one lock, so a callback is either in the swapped
    // list or finds done_ set; none is lost or run twice.
    done_ = true;
    answer_ = std::move(answer);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w();
}

std::shared_ptr<const Response> SharedRender::answer() const {
  std::lock_guard lk(mu_);
  return answer_;
}

std::size_t SharedRender::waiting() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

Response Response::noContent() {
  Response r;
  r.status = 204;
  return r;
}

Response Response::bytes(int status, std::string contentType, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

}  // namespace wl::http
