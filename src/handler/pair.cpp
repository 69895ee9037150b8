#include "handler/pair.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "pairing/offer.hpp"
#include "pairing/redeem.hpp"

namespace wl::handler {

http::Response PairHandler::pair(http::Request& req) {
  const boost::json::object body = req.jsonObject();
  const pairing::RedeemRequest request{http::bodyText(body, "code").value_or(""),
                                       http::bodyText(body, "device_name").value_or(""),
                                       http::bodyText(body, "idempotency_key").value_or("")};
  const auto paired = orFail(pairing::redeemCode(db_, request));
  const model::User& user = paired.user;
  boost::json::object u{{"id", user.id}, {"name", user.name}, {"role", user.role}};
  return http::Response::json(
      paired.replay ? 200 : 201,
      boost::json::object{{"device_token", paired.deviceToken},
                          {"user", std::move(u)},
                          {"backend", boost::json::object{{"name", pairing::workspaceName(cfg_)}}}});
}

}  // namespace wl::handler
