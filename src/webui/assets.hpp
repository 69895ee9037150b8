#pragma once
// The embedded web client: path (relative to dist, "/"-separated) → file bytes.
#include <map>
#include <string>
#include <string_view>

namespace wl::webui {

using FileTree = std::map<std::string, std::string_view, std::less<>>;

// The files of web/dist compiled into the executable; empty when the build had no client.
const FileTree& embeddedFiles();

}  // namespace wl::webui
