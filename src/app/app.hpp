#pragma once
// Assembly of the HTTP application (start-up steps 15–22), shared by main and the
// in-process test server so both serve exactly the same routes and middleware.
#include "handler/deps.hpp"
#include "webui/assets.hpp"

namespace wl::http {
class Router;
}

namespace wl::app {

using Services = handler::Deps;

// Fills what was left empty with the real objects: the media storage the configuration names
// (throws when it cannot be opened), the photo render gate sized by the worker count, the
// kept-answer cache and the push sender. Stand-ins handed in stay.
void composeServices(Services& services);

// Composes the services (composeServices), then registers the global middleware, /health,
// POST /api/pair, the /api group with authentication, the route table and the web client
// (from `webFiles`), in that order.
void buildRouter(http::Router& router, Services& services,
                 const webui::FileTree& webFiles = webui::embeddedFiles());

}  // namespace wl::app
