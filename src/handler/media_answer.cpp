#include "handler/media_answer.hpp"

namespace wl::handler {

std::string inlineDisposition(std::string_view stem, std::string_view extension) {
  static const char* hex = "0123456789ABCDEF";
  std::string plain, encoded;
  bool other = false;
  for (unsigned char c : stem) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '_' || c == '.';
    plain += safe ? static_cast<char>(c) : '_';
    // Controls, quotes and separators stay out of filename* too; other bytes are UTF-8 text.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '/' || c == '\\') {
      encoded += '_';
      continue;
    }
    if (!safe) other = true;
    // RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ go as they are.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  // No leading dots or spaces (a hidden file, a name some systems trim to nothing).
  const auto start = plain.find_first_not_of(". ");
  plain = start == std::string::npos ? "media" : plain.substr(start);
  std::string out = "inline; filename=\"" + plain + "." + std::string(extension) + "\"";
  if (other) out += "; filename*=UTF-8''" + encoded + "." + std::string(extension);
  return out;
}

}  // namespace wl::handler
