#include "handler/interaction.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "model/interaction.hpp"
#include "places/reactions.hpp"

namespace wl::handler {

namespace {

http::Response unauthorized() { return http::Response::error(401, "unauthorized", "UNAUTHORIZED"); }

// The body's `rating`: 0 when absent or null; nullopt when the body is not an object or the
// rating is not an integer.
std::optional<long long> parseRating(const std::string& text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* r = v.get_object().if_contains("rating");
  if (!r || r->is_null()) return 0;
  if (r->is_int64()) return r->get_int64();
  if (r->is_uint64() && r->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<long long>(r->get_uint64());
  }
  return std::nullopt;
}

}  // namespace

http::Response InteractionHandler::createReaction(http::Request& req) {
  if (req.identity.userId.empty()) return unauthorized();
  auto row = places::ratePlace(db_, req.identity, req.param("id"), parseRating(req.body));
  // An unreadable rating is answered without a code, unlike other errors.
  if (!row && row.error().kind == ErrorKind::invalid) {
    return http::Response::json(400, boost::json::object{{"error", row.error().message}});
  }
  return http::Response::json(model::toJson(orFail(std::move(row))));
}

http::Response InteractionHandler::getReactions(http::Request& req) {
  boost::json::object out;
  out["data"] = model::toJson(orFail(places::placeReactions(db_, req.identity, req.param("id"))));
  return http::Response::json(out);
}

http::Response InteractionHandler::deleteReaction(http::Request& req) {
  if (req.identity.userId.empty()) return unauthorized();
  orFail(places::withdrawRating(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

}  // namespace wl::handler
