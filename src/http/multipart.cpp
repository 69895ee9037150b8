/*
 * Splits a form body into parts by searching for the boundary, and records each part's position
 * instead of its data. parseMultipart takes the boundary from the content type, then walks from
 * delimiter to delimiter, handing each header block to parsePartHeaders. Both use parseParams for
 * the parameters of a header value. Body bytes are reached through Scanner, which gives memory and
 * file bodies the same read and find. Malformed input ends in MultipartError, so a caller gets a
 * whole form or none.
 */
#include "http/multipart.hpp"

#include <cctype>

#include "core/text.hpp"

namespace wl::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which bytes above 127 become where char is signed,
    // hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct HeaderParam {
  std::string name;  // lower case
  std::string value;
};

// Parses `type; a=b; c="d \"e\""` into the leading token and its parameters.
std::string parseParams(std::string_view header, std::vector<HeaderParam>& params) {
  // Without a semicolon the whole header is the token and i starts at the end, so no parameters
  // are added.
  auto semi = header.find(';');
  std::string token(trim(header.substr(0, semi)));
  std::size_t i = semi == std::string_view::npos ? header.size() : semi + 1;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ';')) ++i;
    std::size_t eq = header.find('=', i);
    // Trailing text with no equals sign ends the parsing without an error.
    if (eq == std::string_view::npos) break;
    std::string name(trim(header.substr(i, eq - i)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      ++i;
      bool closed = false;
      while (i < header.size()) {
        char c = header[i++];
        // A backslash makes the next byte literal, so an escaped quote does not close the string.
        if (c == '\\' && i < header.size()) {
          value.push_back(header[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      // Running out of input inside quotes is an error, as the value may have been cut short.
      if (!closed) throw MultipartError("unterminated quoted string in header parameter");
      while (i < header.size() && header[i] != ';') ++i;
    } else {
      std::size_t end = header.find(';', i);
      if (end == std::string_view::npos) end = header.size();
      value = std::string(trim(header.substr(i, end - i)));
      i = end;
    }
    params.push_back({std::move(name), std::move(value)});
  }
  return token;
}

// The match is exact, so `name` must be given in lower case, as parseParams stores it. The first
// of several duplicates wins. The result points into `params` and is valid only as long as that
// vector is left unchanged.
const std::string* findParam(const std::vector<HeaderParam>& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

// RFC 5987 ext-value: charset'language'percent-encoded.
std::optional<std::string> decodeExtValue(std::string_view v) {
  // UTF-8''na%C3%AF gives the bytes n, a, 0xC3, 0xAF. The charset is skipped, not checked, and no
  // conversion is done. With fewer than two quotes the result is nullopt, and the caller turns to
  // the plain filename.
  auto first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = second + 1; i < v.size(); ++i) {
    // Both digits must lie inside the text; a cut-off or non-hex escape is copied as it stands.
    // For %C3 the byte is 12 * 16 + 3 = 195.
    if (v[i] == '%' && i + 2 < v.size() && hexDigitValue(v[i + 1]) >= 0 && hexDigitValue(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigitValue(v[i + 1]) * 16 + hexDigitValue(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

void parsePartHeaders(std::string_view block, MultipartPart& part) {
  bool haveDisposition = false;
  while (!block.empty()) {
    auto eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) throw MultipartError("malformed part header line");
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Disposition")) {
      std::vector<HeaderParam> params;
      std::string kind = parseParams(value, params);
      if (!iequals(kind, "form-data")) throw MultipartError("part is not form-data");
      const std::string* n = findParam(params, "name");
      if (!n) throw MultipartError("part has no name");
      part.name = *n;
      // The extended form wins over a plain filename, whichever order they are sent in.
      if (const std::string* ext = findParam(params, "filename*")) {
        part.filename = decodeExtValue(*ext);
      }
      if (!part.filename) {
        if (const std::string* f = findParam(params, "filename")) part.filename = *f;
      }
      haveDisposition = true;
    } else if (iequals(name, "Content-Type")) {
      part.contentType = std::string(value);
    }
  }
  // A part with an empty header block also ends here, since the loop above never runs for it.
  if (!haveDisposition) throw MultipartError("part has no Content-Disposition header");
}

// Searches and reads a body without loading it: a file body is scanned in windows.
class Scanner {
 public:
  static constexpr std::uint64_t npos = UINT64_MAX;
  explicit Scanner(const Body& body) : body_(body), size_(body.size()) {}

  std::uint64_t size() const { return size_; }

  // Up to `n` bytes from `offset` (fewer at the end).
  std::string read(std::uint64_t offset, std::size_t n) const {
    if (body_.inMemory()) {
      std::string_view all = body_.text();
      return offset >= all.size() ? std::string() : std::string(all.substr(offset, n));
    }
    std::string out(n, '\0');
    out.resize(body_.readAt(offset, out.data(), n));
    return out;
  }

  // Near the end read returns fewer bytes than `s` has, so the comparison is simply false.
  bool has(std::uint64_t offset, std::string_view s) const { return read(offset, s.size()) == s; }

  // The first position at or after `from` where `needle` starts, or npos.
  std::uint64_t find(std::string_view needle, std::uint64_t from) const {
    if (body_.inMemory()) {
      auto at = std::string_view(body_.text()).find(needle, from);
      return at == std::string_view::npos ? npos : at;
    }
    // With a 10-byte needle a full window advances the search by 262144 - 9 = 262135 bytes, so its
    // last 9 bytes are searched again.
    constexpr std::size_t kWindow = 256 * 1024;
    while (from < size_) {
      std::string window = read(from, kWindow);
      auto at = window.find(needle);
      if (at != std::string::npos) return from + at;
      if (from + window.size() >= size_) break;
      from += window.size() - (needle.size() - 1);  // a match may straddle two windows
    }
    return npos;
  }

 private:
  // A reference, so the body must outlive the scanner.
  const Body& body_;
  std::uint64_t size_;
};

// Part headers are short; a block longer than this is not looked through.
constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

}  // namespace

const MultipartPart* MultipartForm::file(std::string_view name) const {
  for (const auto& p : parts) {
    // Having a filename is what makes a part a file, even when that name is empty.
    if (p.filename && p.name == name) return &p;
  }
  return nullptr;
}

std::optional<std::string> MultipartForm::value(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.filename || p.name != name) continue;
    // Checked before read allocates a string of the part's size. The first matching field decides,
    // even if a later one would fit.
    if (p.size > kMemoryBodyBytes) throw MultipartError("form field too large");
    return Scanner(body_).read(p.offset, static_cast<std::size_t>(p.size));
  }
  return std::nullopt;
}

MultipartForm parseMultipart(const Body& body, std::string_view contentType) {
  std::vector<HeaderParam> params;
  std::string type = parseParams(contentType, params);
  if (!iequals(type, "multipart/form-data")) {
    throw MultipartError("content type is not multipart/form-data");
  }
  const std::string* boundary = findParam(params, "boundary");
  if (!boundary || boundary->empty()) throw MultipartError("missing multipart boundary");
  if (boundary->size() > 70) throw MultipartError("multipart boundary too long");

  const std::string dash = "--" + *boundary;
  // The line break before the dashes belongs to the delimiter, so it is not counted in the part's
  // data.
  const std::string delimiter = "\r\n" + dash;
  Scanner in(body);

  // The first delimiter starts the body or follows a preamble line.
  std::uint64_t pos;
  // At the very start no line break precedes the dashes, so the shorter form is tested there.
  if (in.has(0, dash)) {
    pos = dash.size();
  } else {
    pos = in.find(delimiter, 0);
    if (pos == Scanner::npos) throw MultipartError("multipart boundary not found in body");
    pos += delimiter.size();
  }

  MultipartForm form(body);
  for (;;) {
    // After a delimiter: "--" closes the body; otherwise optional padding then CRLF.
    if (in.has(pos, "--")) return form;
    while (in.has(pos, " ") || in.has(pos, "\t")) ++pos;
    if (!in.has(pos, "\r\n")) throw MultipartError("malformed multipart delimiter line");
    pos += 2;

    std::string headers;
    std::uint64_t dataStart;
    // Tested first because the search below would run on into the data for a blank line and take
    // what precedes it for headers.
    if (in.has(pos, "\r\n")) {  // a part with no headers at all
      dataStart = pos + 2;
    } else {
      std::string block = in.read(pos, kMaxPartHeaderBytes);
      auto end = block.find("\r\n\r\n");
      // The blank line must also fit within the bytes read, so an overlong block fails here just
      // like an unfinished one.
      if (end == std::string::npos) throw MultipartError("unexpected end of part headers");
      headers = block.substr(0, end);
      dataStart = pos + end + 4;
    }
    MultipartPart part;
    parsePartHeaders(headers, part);

    // Take boundary b and a first part whose only header is the 40-byte Content-Disposition:
    // form-data; name="a", with data "hi". The headers start at 5, so dataStart = 5 + 40 + 4 = 49.
    // The delimiter is found at 51, giving size 2, and pos becomes 51 + 5 = 56, where "--" or the
    // next line break is expected. Empty data gives dataEnd equal to dataStart and size 0.
    std::uint64_t dataEnd = in.find(delimiter, dataStart);
    if (dataEnd == Scanner::npos) throw MultipartError("unexpected end of multipart body");
    part.offset = dataStart;
    part.size = dataEnd - dataStart;
    form.parts.push_back(std::move(part));
    pos = dataEnd + delimiter.size();
  }
}

}  // namespace wl::http
