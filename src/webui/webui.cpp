#include "webui/webui.hpp"

#include <string>
#include <vector>

#include "core/log.hpp"
#include "http/http_error.hpp"
#include "http/router.hpp"

namespace wl::webui {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The documents' policy: scripts, styles and connections only from our own origin (the built
// shell has no inline script); images also from the map's tile host and data: (the map's
// own control icons); never framed, no plugins, no <base> pointing elsewhere.
constexpr std::string_view kDocumentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data: https://tile.openstreetmap.org; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'none'";

constexpr std::string_view kPlaceholderPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Wandeloom</title>
</head>
<body>
<h1>Frontend not built yet</h1>
<p>The web client's static files are not embedded in this build of the server.</p>
<p>Build the client, then rebuild the server: run <code>scripts\build-webui.ps1</code> on Windows,
or <code>scripts/build-webui.sh</code> on macOS or Linux.</p>
<p>The API still works under <code>/api/*</code>.</p>
</body>
</html>
)";

bool skipped(const http::Request& req) {
  // Only the first four characters are compared, so "/apix" is skipped too.
  return req.path.compare(0, 4, "/api") == 0;
}

bool readsOnly(const http::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// Resolves "." and ".." the way a file system path is cleaned, so no request can name
// anything outside the tree. Returns the key form: no leading or trailing slash.
std::string cleanKey(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string key;
  for (auto p : parts) {
    if (!key.empty()) key += '/';
    key += p;
  }
  return key;
}

bool isFolder(const FileTree& files, const std::string& key) {
  if (key.empty()) return true;
  std::string prefix = key + "/";
  auto it = files.lower_bound(prefix);
  return it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

http::Response document(std::string_view html) {
  http::Response res = http::Response::bytes(200, std::string(kHtml), std::string(html));
  res.setHeader("Content-Security-Policy", std::string(kDocumentPolicy));
  res.setHeader("X-Frame-Options", "DENY");
  return res;
}

http::Response serveFile(std::string_view name, std::string_view data) {
  if (contentTypeFor(name) == kHtml) return document(data);
  return http::Response::bytes(200, std::string(contentTypeFor(name)), std::string(data));
}

}  // namespace

bool hasBuiltAssets(const FileTree& files) { return files.count("index.html") > 0; }

std::string_view contentTypeFor(std::string_view path) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
      {".html", kHtml},
      {".htm", kHtml},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".sh", "text/x-shellscript; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

void serveWebClient(http::Router& router, const FileTree& files) {
  if (!hasBuiltAssets(files)) {
    log::warn("webui: dist is empty (scripts/build-webui hasn't run yet), serving placeholder page instead");
    router.setFallback([](http::Request& req, const http::Next& next) -> http::Response {
      if (skipped(req) || !readsOnly(req)) return next(req);
      return document(kPlaceholderPage);
    });
    return;
  }

  router.setFallback([&files](http::Request& req, const http::Next& next) -> http::Response {
    if (skipped(req) || !readsOnly(req)) return next(req);
    std::string key = cleanKey(req.path);
    if (auto it = files.find(key); !key.empty() && it != files.end()) {
      return serveFile(it->first, it->second);
    }
    if (isFolder(files, key)) {
      std::string index = key.empty() ? "index.html" : key + "/index.html";
      if (auto it = files.find(index); it != files.end()) return serveFile(it->first, it->second);
      throw http::HttpError(403, "forbidden");
    }
    const auto& shell = *files.find("index.html");
    return serveFile(shell.first, shell.second);
  });
  log::info("webui: mounted frontend SPA static serving", {{"index_fallback", true}});
}

}  // namespace wl::webui
