#pragma once
// Account endpoints of the caller: who am I, personal API token, logout. Plus the two
// helpers the pairing and sharing handlers use for names and addresses.
#include <string>
#include <string_view>

#include "handler/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::http {
class Group;
}

namespace wl::handler {

class AuthHandler {
 public:
  AuthHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response logout(http::Request& req);
  http::Response me(http::Request& req);
  http::Response createToken(http::Request& req);
  http::Response revokeToken(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

// Registers POST /auth/logout, GET /auth/me, POST and DELETE /auth/token and GET
// /update-status on the /api group (routes kept outside the main table).
void registerAuthRoutes(http::Group& api, Deps& deps);

// WorkspaceName if set, else the host name, else "Wandeloom".
std::string workspaceName(const Config& cfg);
// Stored connect_custom_url if non-empty, else connect_public_url, else empty.
std::string resolveConnectPublicURL(db::Database& db);
// "" for "", the last four characters of a longer secret, else one "*" per character.
std::string secretMaskTail(std::string_view secret);

}  // namespace wl::handler
