/*
 * Maps the inbox endpoints onto the inbox operations, passing the caller's identity to each of
 * them so that they can limit themselves to the caller's items. Bodies are copied field by field
 * into input structs, operation failures become HttpErrors through orFail, and stored items are
 * rendered by the model.
 */
#include "handler/inbox.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/query_params.hpp"
#include "inbox/inbox.hpp"
#include "model/inbox.hpp"

namespace wl::handler {

using http::bodyObject;
using http::bodyText;

namespace {

constexpr long long kDefaultLimit = 20;
constexpr long long kMaxLimit = 200;

}  // namespace

http::Response InboxHandler::create(http::Request& req) {
  const auto body = req.jsonObject();
  inbox::NewItem input;
  // The three fields are passed on as read, without defaults, so addItem can tell an absent field
  // from an empty one.
  input.url = bodyText(body, "url");
  input.note = bodyText(body, "note");
  input.kind = bodyText(body, "kind");
  return http::Response::json(201, model::toJson(orFail(inbox::addItem(db_, req.identity, input))));
}

http::Response InboxHandler::list(http::Request& req) {
  const long long limit = http::queryLimit(req, kDefaultLimit, kMaxLimit);
  const auto items = orFail(inbox::listItems(db_, req.identity, req.queryOr("status"), limit));
  boost::json::object out;
  out["data"] = model::toJson(items);
  return http::Response::json(out);
}

http::Response InboxHandler::update(http::Request& req) {
  const std::string id = req.param("id");
  orFail(inbox::getItem(db_, req.identity, id));  // a missing item is answered before the body is read
  const auto body = req.jsonObject();
  inbox::ItemChange change;
  // Only these two keys are taken from the body; any other key is ignored. An absent key is not
  // replaced by a default, which keeps a change of status alone distinct from one that also sends
  // a result.
  change.status = bodyText(body, "status");
  change.result = bodyObject(body, "result");
  return http::Response::json(model::toJson(orFail(inbox::updateItem(db_, req.identity, id, change))));
}

http::Response InboxHandler::remove(http::Request& req) {
  orFail(inbox::deleteItem(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

}  // namespace wl::handler
