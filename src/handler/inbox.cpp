#include "handler/inbox.hpp"

#include <boost/json.hpp>

#include "core/crypto.hpp"
#include "http/body_fields.hpp"
#include "http/query_params.hpp"
#include "http/http_error.hpp"
#include "model/inbox.hpp"

namespace wl::handler {

using http::bodyText;
using http::bodyObject;
using http::checkLength;
using http::queryLimit;

namespace {

constexpr long long kDefaultLimit = 20;
constexpr long long kMaxLimit = 200;

http::HttpError itemNotFound() { return http::HttpError(404, "inbox item not found"); }

// The caller's item, or nullopt (also for another user's item or a malformed id).
std::optional<model::InboxItem> findOwnItem(model::Conn c, const http::Request& req,
                                            const std::string& id) {
  if (!crypto::isUuid(id) || !crypto::isUuid(req.identity.userId)) return std::nullopt;
  return model::selectOne<model::InboxItem>(
      c, model::Query{"created_by = ? AND id = ?", model::Params{req.identity.userId, id}});
}

}  // namespace

http::Response InboxHandler::create(http::Request& req) {
  const auto body = req.jsonObject();
  const auto url = bodyText(body, "url");
  const auto note = bodyText(body, "note");
  const auto kind = bodyText(body, "kind");
  if (url.value_or("").empty() && note.value_or("").empty()) {
    throw http::HttpError(400, "url or note is required");
  }
  checkLength("url", url);
  checkLength("note", note);
  checkLength("kind", kind);

  model::InboxItem item;
  item.url = url.value_or("");
  item.note = note.value_or("");
  item.kind = kind.value_or("").empty() ? "auto" : *kind;
  item.status = "pending";
  item.created_by = req.identity.userId;
  try {
    db::Session s(db_);
    model::insert(s, item);
  } catch (...) {
    http::failWith(500, "failed to create inbox item");
  }
  return http::Response::json(201, model::toJson(item));
}

http::Response InboxHandler::list(http::Request& req) {
  const long long limit = queryLimit(req, kDefaultLimit, kMaxLimit);
  model::Query q{"created_by = ?", model::Params{req.identity.userId}};
  if (auto status = req.query("status"); status && !status->empty()) {
    q.where += " AND status = ?";
    q.params.emplace_back(*status);
  }
  q.tail = "ORDER BY created_at DESC LIMIT ?";
  q.params.emplace_back(limit);

  std::vector<model::InboxItem> items;
  if (crypto::isUuid(req.identity.userId)) {
    try {
      db::Session s(db_);
      items = model::select<model::InboxItem>(s, q);
    } catch (...) {
      http::failWith(500, "failed to list inbox items");
    }
  }
  boost::json::object out;
  out["data"] = model::toJson(items);
  return http::Response::json(out);
}

http::Response InboxHandler::update(http::Request& req) {
  const std::string id = req.param("id");
  db::Session s(db_);
  if (!findOwnItem(s, req, id)) throw itemNotFound();

  const auto body = req.jsonObject();
  const auto status = bodyText(body, "status");
  const auto result = bodyObject(body, "result");
  checkLength("status", status);

  model::Changes changes;
  if (status) {
    changes.emplace_back("status", *status);
    if (*status == "done" || *status == "failed") changes.emplace_back("processed_at", db_.clock().now());
  }
  if (result) changes.emplace_back("result", *result);
  if (!changes.empty()) {
    try {
      model::update<model::InboxItem>(s, id, changes);
    } catch (...) {
      http::failWith(500, "failed to update inbox item");
    }
  }
  auto item = findOwnItem(s, req, id);
  if (!item) throw itemNotFound();
  return http::Response::json(model::toJson(*item));
}

http::Response InboxHandler::remove(http::Request& req) {
  const std::string id = req.param("id");
  if (!crypto::isUuid(id) || !crypto::isUuid(req.identity.userId)) throw itemNotFound();
  long long n = 0;
  try {
    db::Session s(db_);
    n = model::exec(s, "DELETE FROM inbox_items WHERE created_by = ? AND id = ?",
                    {req.identity.userId, id});
  } catch (...) {
    http::failWith(500, "failed to delete inbox item");
  }
  if (n == 0) throw itemNotFound();
  return http::Response::noContent();
}

}  // namespace wl::handler
