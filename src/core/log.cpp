#include "core/log.hpp"

#include <boost/json/serialize.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <unistd.h>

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
std::string buildLine(std::string_view level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = "{\"time\":";
  line += boost::json::serialize(boost::json::value(formatRFC3339Nano(now())));
  line += ",\"level\":";
  line += boost::json::serialize(boost::json::value(level));
  line += ",\"msg\":";
  line += boost::json::serialize(boost::json::value(msg));
  for (const auto& a : attrs) {
    line += ',';
    line += boost::json::serialize(boost::json::value(a.key));
    line += ':';
    line += boost::json::serialize(a.value);
  }
  line += '}';
  return line;
}

// The byte length of the UTF-8 character starting at s[i], or 0 when the bytes there are
// not one; `invalid` then receives the length of the bad sequence (its valid prefix counts
// with it, so it is replaced as one).
std::size_t utf8Length(std::string_view s, std::size_t i, std::size_t& invalid) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    invalid = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    auto b = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
      invalid = k;
      return 0;
    }
  }
  return need + 1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD, so a line that carries raw bytes from a
// request (e.g. a decoded path) is still valid JSON. JSON's own syntax is ASCII, which is
// always valid, so the finished line can be repaired as a whole.
std::string validUtf8(std::string line) {
  std::string out;
  std::size_t done = 0;  // line[0, done) is already in `out`
  for (std::size_t i = 0; i < line.size();) {
    std::size_t invalid = 0;
    std::size_t n = utf8Length(line, i, invalid);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(line, done, i - done);
    out += "\xEF\xBF\xBD";
    i += invalid;
    done = i;
  }
  if (done == 0) return line;  // the common case: nothing to repair
  out.append(line, done, std::string::npos);
  return out;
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
