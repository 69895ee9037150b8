/*
 * Binds the fields of users and looks up one user by id or by email.
 */
#include "model/user.hpp"

namespace wl::model {

FieldList bindFields(User& u) {
  return {&u.id, &u.name, &u.email, &u.identity_hash, &u.password_hash, &u.role, &u.is_guest, &u.allow_paid_api, &u.is_active, &u.api_token_hash, &u.preferences, &u.created_at, &u.updated_at, &u.deleted_at};
}

std::optional<User> findUserByID(Conn c, std::string_view id) { return findByID<User>(c, id); }

std::optional<User> findUserByEmail(Conn c, std::string_view email) {
  // The email is compared as given: nothing here trims it or changes its case.
  return selectOne<User>(c, Query{.where = "email = ?", .params = {email}, .tail = {}});
}

}  // namespace wl::model
