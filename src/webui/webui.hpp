#pragma once
// Serving of the embedded web client. Installs itself as the router's fallback, so it sees
// only requests no route answered:
// - a path whose first four characters are "/api", and methods other than GET and HEAD,
//   pass on to the router's 404/405;
// - a file of the tree is served with the content type of its extension;
// - a folder serves its index.html, or 403 when it has none;
// - anything else serves index.html (the client resolves its own routes).
// A tree without index.html (a build without the client) serves a placeholder page instead.
// HTML documents carry a Content-Security-Policy that allows scripts, styles and connections
// from our own origin only, and refuses framing.
// `files` must outlive the router.
#include <string_view>

#include "webui/assets.hpp"

namespace wl::http {
class Router;
}

namespace wl::webui {

// True when the tree holds the client's shell, "index.html".
bool hasBuiltAssets(const FileTree& files);

void serveWebClient(http::Router& router, const FileTree& files);

// The Content-Type for a file name, by extension.
std::string_view contentTypeFor(std::string_view path);

}  // namespace wl::webui
