#pragma once
// User (`users`): an account. Soft-deleted: queries through record.hpp skip rows whose
// deleted_at is set, but the e-mail stays taken by the unique index.
// Never serialised: identity_hash, password_hash, api_token_hash, deleted_at.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct User {
  static constexpr const char* kTable = "users";
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> identity_hash;
  std::string password_hash;
  std::string role;  // "admin", "sharer", "member" (default "member")
  bool is_guest = false;
  bool allow_paid_api = false;
  bool is_active = false;  // zero on insert becomes the default true
  std::string api_token_hash;
  JSON preferences;
  Time created_at{};
  Time updated_at{};
  std::optional<Time> deleted_at;
};
FieldList bindFields(User& u);

// Ordinary lookups (soft-deleted users are not found).
std::optional<User> findUserByID(Conn c, std::string_view id);
std::optional<User> findUserByEmail(Conn c, std::string_view email);

}  // namespace wl::model
