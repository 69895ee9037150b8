/*
 * Answers the user-management routes by turning requests into calls on the pairing operations and
 * their results into JSON. Handlers read the body or the path id, pass it on, and let orFail end
 * the request when the operation fails. The lists are wrapped under "data", while a created or
 * changed user is the answer itself.
 */
#include "handler/user.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "pairing/accounts.hpp"

namespace wl::handler {

using http::bodyText;

http::Response UserHandler::list(http::Request&) {
  boost::json::array rows;
  for (const auto& listed : orFail(pairing::listUsers(db_))) {
    auto row = model::toJson(listed.user);
    row["has_joined"] = listed.status.has_joined;
    row["device_count"] = listed.status.device_count;
    rows.push_back(std::move(row));
  }
  return http::Response::json(boost::json::object{{"data", std::move(rows)}});
}

http::Response UserHandler::create(http::Request& req) {
  // Asked before the body is read, so a caller without the right gets that refusal even when the
  // body is malformed.
  orFail(pairing::mayManageUsers(req.identity));
  const auto body = req.jsonObject();
  // A field of the wrong kind becomes a failed Result instead of an exception. The error thus
  // travels inside `input`, and createUser settles its place among the other checks.
  const auto field = [&](std::string_view key) -> Result<std::string> {
    try {
      return bodyText(body, key).value_or("");
    } catch (const http::HttpError& e) {
      return invalid(e.message);
    }
  };
  pairing::NewUser input{field("email"), field("role"), field("name")};
  const auto user = orFail(pairing::createUser(db_, req.identity, std::move(input)));
  return http::Response::json(201, model::toJson(user));
}

http::Response UserHandler::directory(http::Request& req) {
  boost::json::array rows;
  for (const auto& u : orFail(pairing::directory(db_, req.identity))) {
    // Four fields are picked by hand instead of using model::toJson, so a field added to the user
    // model does not appear in the directory by itself.
    rows.push_back(boost::json::object{{"id", u.id}, {"name", u.name}, {"email", u.email}, {"role", u.role}});
  }
  return http::Response::json(boost::json::object{{"data", std::move(rows)}});
}

http::Response UserHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  const auto role = bodyText(body, "role");
  // Three states: unset when `is_active` is absent or null, otherwise true or false. updateUser
  // can then tell "leave it" from "switch it off".
  std::optional<bool> active;
  if (const auto* v = body.if_contains("is_active"); v && !v->is_null()) {
    if (!v->is_bool()) throw http::HttpError(400, "invalid request body");
    active = v->as_bool();
  }
  const auto user = orFail(pairing::updateUser(db_, req.identity, req.param("id"), role, active));
  return http::Response::json(model::toJson(user));
}

http::Response UserHandler::setAllowPaidAPI(http::Request& req) {
  constexpr std::string_view kBad = "invalid request body: allow (bool) required";
  boost::json::object body;
  // Whatever goes wrong while reading the body gets the message that names the expected field.
  // `allow` has no default: absent, null or a text such as "true" is refused too.
  try {
    body = req.jsonObject();
  } catch (const std::exception&) {
    throw http::HttpError(400, std::string(kBad));
  }
  const auto* allow = body.if_contains("allow");
  if (allow == nullptr || !allow->is_bool()) throw http::HttpError(400, std::string(kBad));
  const auto user = orFail(pairing::setAllowPaidAPI(db_, req.param("id"), allow->as_bool()));
  return http::Response::json(model::toJson(user));
}

http::Response UserHandler::remove(http::Request& req) {
  orFail(pairing::removePendingUser(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

}  // namespace wl::handler
