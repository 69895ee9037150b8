/*
 * Serves groups, rosters and messages by first settling what the caller may do and then acting on
 * the result. For rosters and messages the check returns an access value, and the operation that
 * follows takes that value in place of the identity and group id, so it cannot be called without
 * the check. Lists go through one template that picks the render overload for the row type; newly
 * created records are rendered by the model's own toJson.
 */
#include "handler/group.hpp"

#include <boost/json.hpp>

#include "groups/groups.hpp"
#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"

namespace wl::handler {

namespace json = boost::json;

namespace {

// An unknown time becomes "", so created_at is a string in each row and not null.
std::string timeText(const std::optional<Time>& t) { return t ? formatRFC3339(*t) : std::string(); }

json::object render(const groups::GroupOverview& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"owner_name", g.ownerName},
          {"member_count", g.memberCount},
          {"created_at", timeText(g.createdAt)}};
}

json::object render(const groups::MyGroup& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"created_by", g.createdBy},
          {"created_at", timeText(g.createdAt)},
          {"member_count", g.memberCount},
          {"is_owner", g.isOwner}};
}

json::object render(const groups::RosterEntry& m) {
  return {{"id", m.id},         {"user_id", m.userId}, {"name", m.name},
          {"email", m.email},   {"role", m.role},      {"created_at", timeText(m.createdAt)}};
}

json::object render(const groups::MessageEntry& m) {
  return {{"id", m.id},
          {"user_id", m.userId},
          {"user_name", m.userName},
          {"content", m.content},
          {"created_at", timeText(m.createdAt)}};
}

// The render overloads must be declared above this template: the row types live in another
// namespace, so argument-dependent lookup would not find an overload added further down. No rows
// give "data": [].
template <class Row>
http::Response dataAnswer(const std::vector<Row>& rows) {
  json::array data;
  for (const auto& row : rows) data.push_back(render(row));
  return http::Response::json(json::object{{"data", std::move(data)}});
}

}  // namespace

http::Response GroupHandler::create(http::Request& req) {
  // Comes before the body is read, so a caller who may not create groups learns that even when the
  // JSON is broken.
  orFail(groups::mayCreateGroups(req.identity));
  const json::object body = req.jsonObject();
  const auto group = orFail(groups::createGroup(db_, req.identity, http::bodyText(body, "name").value_or("")));
  return http::Response::json(201, model::toJson(group));
}

http::Response GroupHandler::list(http::Request& req) {
  // Only the exact value "1" asks for all groups; "all=true" lists the caller's own. The identity
  // goes along in both cases, so listAllGroups can still refuse.
  if (req.queryOr("all") == "1") return dataAnswer(orFail(groups::listAllGroups(db_, req.identity)));
  return dataAnswer(orFail(groups::listMyGroups(db_, req.identity)));
}

http::Response GroupHandler::remove(http::Request& req) {
  orFail(groups::deleteGroup(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

http::Response GroupHandler::listMembers(http::Request& req) {
  const auto access = orFail(groups::requireMember(db_, req.identity, req.param("id")));
  return dataAnswer(orFail(groups::listMembers(db_, access)));
}

http::Response GroupHandler::addMember(http::Request& req) {
  // Ownership is settled before the body is parsed, so a refused caller gets the same answer
  // whatever was sent.
  const auto access = orFail(groups::requireRosterOwner(db_, req.identity, req.param("id"), false));
  const json::object body = req.jsonObject();
  const auto member = orFail(groups::addMember(db_, access, http::bodyText(body, "user_id").value_or("")));
  return http::Response::json(201, model::toJson(member));
}

http::Response GroupHandler::removeMember(http::Request& req) {
  const auto access = orFail(groups::requireRosterOwner(db_, req.identity, req.param("id"), false));
  // The path carries two ids: "id" names the group, already resolved into access, and "userId" the
  // member to remove.
  orFail(groups::removeMember(db_, access, req.param("userId")));
  return http::Response::noContent();
}

http::Response GroupHandler::listMessages(http::Request& req) {
  const auto access = orFail(groups::requireMember(db_, req.identity, req.param("id")));
  return dataAnswer(orFail(groups::listMessages(db_, access)));
}

http::Response GroupHandler::createMessage(http::Request& req) {
  const auto access = orFail(groups::requireMember(db_, req.identity, req.param("id")));
  const json::object body = req.jsonObject();
  // Missing content is passed on as "", the same as content sent empty.
  const auto message = orFail(groups::postMessage(db_, access, http::bodyText(body, "content").value_or("")));
  return http::Response::json(201, model::toJson(message));
}

}  // namespace wl::handler
