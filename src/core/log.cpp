#include "core/log.hpp"

#include <boost/json/serialize.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <unistd.h>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace wl::log {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& sinkFn() {
  static std::function<void(std::string_view)> fn;
  return fn;
}

// The object is assembled by hand so key order stays exactly time, level, msg, attributes.
// Texts are escaped straight into the line: one line per request is logged, and building a
// JSON value for each part and serialising it cost more than the rest of the line.
std::string buildLine(std::string_view level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line;
  line.reserve(160);
  line += "{\"time\":";
  appendJsonString(line, formatRFC3339Nano(now()));
  line += ",\"level\":";
  appendJsonString(line, level);
  line += ",\"msg\":";
  appendJsonString(line, msg);
  for (const auto& a : attrs) {
    line += ',';
    appendJsonString(line, a.key);
    line += ':';
    if (const auto* text = a.value.if_string()) {
      appendJsonString(line, std::string_view(text->data(), text->size()));
    } else {
      line += boost::json::serialize(a.value);
    }
  }
  line += '}';
  return line;
}

void writeAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void emit(std::string_view level, std::string_view msg, std::initializer_list<Attr> attrs) {
  // Raw bytes from a request (e.g. a decoded path) must not make the line invalid JSON; JSON's
  // own syntax is ASCII, so the finished line can be repaired as a whole.
  std::string line = validUtf8(buildLine(level, msg, attrs));
  std::lock_guard lock(sinkMutex());
  if (sinkFn()) {
    sinkFn()(line);
    return;
  }
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

// Collects plain-text writes to std::clog and logs each finished line at INFO.
class LineBuf : public std::streambuf {
 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return ch;
    std::lock_guard lock(mu_);
    if (ch == '\n') {
      flushLine();
    } else {
      buf_.push_back(static_cast<char>(ch));
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
    return n;
  }

 private:
  void flushLine() {
    if (!buf_.empty()) {
      std::string text;
      text.swap(buf_);
      info(text);
    }
  }
  std::mutex mu_;
  std::string buf_;
};

}  // namespace

void info(std::string_view msg, std::initializer_list<Attr> attrs) { emit("INFO", msg, attrs); }
void warn(std::string_view msg, std::initializer_list<Attr> attrs) { emit("WARN", msg, attrs); }
void error(std::string_view msg, std::initializer_list<Attr> attrs) { emit("ERROR", msg, attrs); }

void setSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(sinkMutex());
  sinkFn() = std::move(sink);
}

void installAsDefault() {
  static LineBuf buf;
  std::clog.rdbuf(&buf);
}

}  // namespace wl::log
