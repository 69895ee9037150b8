/*
 * Cuts and decodes raw request targets with plain string scans; malformed input is passed on as
 * written rather than rejected.
 */
#include "http/url.hpp"

#include "core/text.hpp"

namespace wl::http {

std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input: "%41" becomes 4 * 16 + 1 = 65, 'A', while a trailing
    // "%4" is copied.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hexDigitValue(in[i + 1]);
      int lo = hexDigitValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoded bytes are not scanned again, so "%2541" yields "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string_view targetPath(std::string_view target) {
  auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

std::string originForm(std::string_view target) {
  auto colon = target.find("://");
  if (target.empty() || target.front() == '/' || colon == std::string_view::npos) {
    return std::string(target);
  }
  for (char c : target.substr(0, colon)) {  // the scheme: letters, digits, + - .
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return std::string(target);
  }
  std::string_view rest = target.substr(colon + 3);
  auto pathStart = rest.find_first_of("/?#");
  if (pathStart == std::string_view::npos) return "/";
  rest = rest.substr(pathStart);
  std::string out;
  if (rest.front() != '/') out = "/";
  out.append(rest);
  return out;
}

}  // namespace wl::http
