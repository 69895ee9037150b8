#include "http/multipart.hpp"

#include <cctype>

namespace wl::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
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
  auto semi = header.find(';');
  std::string token(trim(header.substr(0, semi)));
  std::size_t i = semi == std::string_view::npos ? header.size() : semi + 1;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ';')) ++i;
    std::size_t eq = header.find('=', i);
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
        if (c == '\\' && i < header.size()) {
          value.push_back(header[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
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

const std::string* findParam(const std::vector<HeaderParam>& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 5987 ext-value: charset'language'percent-encoded.
std::optional<std::string> decodeExtValue(std::string_view v) {
  auto first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = second + 1; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2])));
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
  if (!haveDisposition) throw MultipartError("part has no Content-Disposition header");
}

}  // namespace

const MultipartPart* MultipartForm::file(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.filename && p.name == name) return &p;
  }
  return nullptr;
}

std::optional<std::string> MultipartForm::value(std::string_view name) const {
  for (const auto& p : parts) {
    if (!p.filename && p.name == name) return p.data;
  }
  return std::nullopt;
}

MultipartForm parseMultipart(std::string_view body, std::string_view contentType) {
  std::vector<HeaderParam> params;
  std::string type = parseParams(contentType, params);
  if (!iequals(type, "multipart/form-data")) {
    throw MultipartError("content type is not multipart/form-data");
  }
  const std::string* boundary = findParam(params, "boundary");
  if (!boundary || boundary->empty()) throw MultipartError("missing multipart boundary");
  if (boundary->size() > 70) throw MultipartError("multipart boundary too long");

  const std::string dash = "--" + *boundary;
  const std::string delimiter = "\r\n" + dash;

  // The first delimiter starts the body or follows a preamble line.
  std::size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    pos = body.find(delimiter);
    if (pos == std::string_view::npos) throw MultipartError("multipart boundary not found in body");
    pos += delimiter.size();
  }

  MultipartForm form;
  for (;;) {
    // After a delimiter: "--" closes the body; otherwise optional padding then CRLF.
    if (body.substr(pos, 2) == "--") return form;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") throw MultipartError("malformed multipart delimiter line");
    pos += 2;

    std::size_t headersEnd = body.find("\r\n\r\n", pos);
    std::size_t partHeaderLen;
    std::size_t dataStart;
    if (body.substr(pos, 2) == "\r\n") {  // a part with no headers at all
      partHeaderLen = 0;
      dataStart = pos + 2;
    } else {
      if (headersEnd == std::string_view::npos) throw MultipartError("unexpected end of part headers");
      partHeaderLen = headersEnd - pos;
      dataStart = headersEnd + 4;
    }
    MultipartPart part;
    parsePartHeaders(body.substr(pos, partHeaderLen), part);

    std::size_t dataEnd = body.find(delimiter, dataStart);
    if (dataEnd == std::string_view::npos) throw MultipartError("unexpected end of multipart body");
    part.data = std::string(body.substr(dataStart, dataEnd - dataStart));
    form.parts.push_back(std::move(part));
    pos = dataEnd + delimiter.size();
  }
}

}  // namespace wl::http
