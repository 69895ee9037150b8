#pragma once
// Assembly of the HTTP application (start-up steps 15–22), shared by main and the
// in-process test server so both serve exactly the same routes and middleware.
#include "handler/routes.hpp"
#include "webui/assets.hpp"

namespace wl::http {
class Router;
}

namespace wl::app {

using Services = handler::Deps;

// Global middleware, /health, POST /api/pair, the /api group with authentication, the
// route table and the web client (from `webFiles`), in that order.
void buildRouter(http::Router& router, Services& services,
                 const webui::FileTree& webFiles = webui::embeddedFiles());

}  // namespace wl::app
