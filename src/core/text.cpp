#include "core/text.hpp"

#include <cstdio>

namespace wl {

namespace {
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

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::string escapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string trimSpace(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> splitCategories(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece =
        trimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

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

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace wl
