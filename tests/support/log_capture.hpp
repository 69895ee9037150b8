#pragma once
// Collects the JSON log lines written while it lives (the logger is process-wide, so use one
// capture at a time). Lines written on server threads are visible once the response that
// followed them has arrived.
#include <boost/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace wl::test {

class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::setSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Parsed lines whose "msg" equals `msg`, in the order written.
  std::vector<boost::json::object> withMsg(const std::string& msg) const {
    std::lock_guard lock(mu_);
    std::vector<boost::json::object> out;
    for (const auto& l : lines_) {
      auto v = boost::json::parse(l);
      if (v.as_object().at("msg") == msg.c_str()) out.push_back(v.as_object());
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace wl::test
