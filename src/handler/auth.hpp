#pragma once
// Account endpoints of the caller: who am I, personal API token, logout. Plus the two
// helpers the pairing and sharing handlers use for names and addresses.
#include <string>
#include <string_view>

#include "handler/deps.hpp"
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


// "" for "", the last four characters of a longer secret, else one "*" per character.
std::string secretMaskTail(std::string_view secret);

}  // namespace wl::handler
