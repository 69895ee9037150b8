#pragma once
// A loopback stand-in for browsers' push services, and subscribers with real keys. The stand-in
// takes POST /push/:id, records each message (headers with lower-case names, body) and answers
// the status set for that id (201 by default); an id marked as hanging keeps its request until
// the stand-in goes away. A Subscriber holds the private half of its subscription, so a test can
// decrypt what arrived.
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "push/web_push.hpp"
#include "support/router_server.hpp"

namespace wl::test {

struct Subscriber {
  push::RawKeyPair keys = push::generateP256();
  std::string auth = crypto::base64UrlEncode(crypto::randomBytes(16).value());
  std::string p256dh() const { return crypto::base64UrlEncode(keys.publicKey); }
  // The decrypted payload of a message sent to this subscriber, as JSON.
  boost::json::object open(const std::string& body) const {
    return boost::json::parse(push::decryptMessage(body, keys.privateKey, auth)).as_object();
  }
};

struct PushMessage {
  std::string id;  // the endpoint's :id
  std::map<std::string, std::string> headers;
  std::string body;
};

class PushServiceStub {
 public:
  PushServiceStub() {
    server_.router.add("POST", "/push/:id", [this](http::Request& req) {
      PushMessage m{req.param("id"), {}, req.body.text()};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        m.headers[lower] = value;
      }
      std::unique_lock lock(mu_);
      messages_.push_back(m);
      changed_.notify_all();
      if (hanging_.count(m.id)) changed_.wait(lock, [this] { return closing_; });
      auto it = status_.find(m.id);
      http::Response res;
      res.status = it == status_.end() ? 201 : it->second;
      return res;
    });
    server_.start();
  }
  ~PushServiceStub() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
  }

  std::string endpoint(const std::string& id) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/push/" + id;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void answer(const std::string& id, int status) {
    std::lock_guard lock(mu_);
    status_[id] = status;
  }
  void hang(const std::string& id) {
    std::lock_guard lock(mu_);
    hanging_[id] = true;
  }
  std::vector<PushMessage> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // Waits until `n` messages have arrived (false after 30 s: the test then fails, it does not
  // measure time).
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<PushMessage> messages_;
  std::map<std::string, int> status_;
  std::map<std::string, bool> hanging_;
  bool closing_ = false;
  RouterServer server_;  // last: stopped first, while the members its handler uses still live
};

}  // namespace wl::test
