/*
 * Serves the trip resource by reading the request, calling one operation in trips:: and rendering
 * its result. Create and update share tripFieldsOf, so both take the same fields under the same
 * length limits. Failed operations leave through orThrow; a shortening that would strand plans is
 * instead a successful result, which update answers with 409 and strandedJson.
 */
#include "handler/trip.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "handler/trip_error.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "mediasign/mediasign.hpp"
#include "model/trip.hpp"
#include "trips/trip_access.hpp"
#include "trips/trip_list.hpp"
#include "trips/trip_ops.hpp"

namespace wl::handler {

namespace json = boost::json;
using http::bodyText;
using http::Request;
using http::Response;

namespace {

constexpr long long kMaxPageSize = 100;
// Bounds the page so that arithmetic on it stays in range: the last page times the largest page
// size is 10^9 * 100 = 10^11, far within a long long.
constexpr long long kMaxPage = 1000000000;

// The trip fields of a create or update body, read once for both.
trips::TripFields tripFieldsOf(const json::object& body) {
  // Filled by position, so the order must follow the declaration of trips::TripFields. Each value
  // comes from bodyText, and two swapped entries would still compile.
  trips::TripFields in{bodyText(body, "title"),    bodyText(body, "destination"), bodyText(body, "start_date"),
                       bodyText(body, "end_date"), bodyText(body, "status"),      bodyText(body, "group_id")};
  http::checkLength("title", in.title);
  http::checkLength("destination", in.destination);
  http::checkLength("status", in.status);
  return in;
}

}  // namespace

json::object strandedJson(long long days, const trips::PlansBeyond& plans) {
  json::array stops;
  for (const auto& s : plans.stops) {
    json::object o;
    o["id"] = s.id;
    o["place_id"] = s.place_id;
    o["place_name"] = s.place_name;
    o["day_number"] = s.day_number;
    stops.push_back(std::move(o));
  }
  json::object o;
  o["blocks"] = plans.blocks;
  o["code"] = "STOPS_OUTSIDE_TRIP";
  o["days"] = days;
  o["error"] = "the new dates remove days that have something planned on them";
  o["stops"] = std::move(stops);
  return o;
}

Response TripHandler::list(Request& req) {
  trips::TripPageQuery q;
  // Moves an out-of-range page to the nearest valid one instead of failing: 0 and -5 become 1, and
  // 2000000000 becomes 1000000000.
  q.page = std::max(1LL, std::min(http::queryInt(req, "page", 1), kMaxPage));
  q.limit = http::queryLimit(req, 20, kMaxPageSize);
  q.groupId = req.query("group_id");
  // An empty "group_id=" counts as no group filter, just like leaving the parameter out.
  if (q.groupId && q.groupId->empty()) q.groupId.reset();
  const std::string& secret = cfg_.MediaURLSecret;
  // The callback signs a thumbnail URL for each photo id it is handed, which keeps the secret out
  // of the list query. The result is finished JSON text, so it is sent as bytes without being
  // built again.
  auto body = orThrow(trips::tripListJson(db_, req.identity, q, [&secret](std::string_view photoId) {
    return mediasign::signedPhotoURL(secret, photoId, "thumb");
  }));
  return Response::bytes(200, "application/json", std::move(body));
}

Response TripHandler::create(Request& req) {
  // Needs no parseChecked: there is no trip yet whose access could be checked before a bad body is
  // reported.
  const auto in = tripFieldsOf(req.jsonObject());
  return Response::json(201, model::toJson(orThrow(trips::createTrip(db_, req.identity, in))));
}

Response TripHandler::get(Request& req) {
  const auto view = orThrow(trips::getTrip(db_, req.identity, req.param("id")));
  json::object o = model::toJson(view.trip);
  // Every role other than viewer is reported as "editor".
  o["role"] = view.role == Role::viewer ? "viewer" : "editor";
  return Response::json(o);
}

Response TripHandler::update(Request& req) {
  const std::string id = req.param("id");
  // Reads the body once and takes both the fields and the stranded-stops flag from it, so an error
  // in either is held back until the edit check has passed.
  const auto [in, strand] = parseChecked(
      [&] {
        const json::object body = req.jsonObject();
        return std::pair{tripFieldsOf(body), http::bodyFlag(body, "shortlist_stranded_stops")};
      },
      [&] { return trips::checkAccess(db_, req.identity, id, true); });
  const auto done = orThrow(trips::updateTrip(db_, req.identity, id, in, strand));
  // When stranded is set, the answer describes the plans in the way and must be returned before
  // done.trip is rendered as a success.
  if (done.stranded) return Response::json(409, strandedJson(done.days, *done.stranded));
  return Response::json(model::toJson(done.trip));
}

Response TripHandler::remove(Request& req) {
  orThrow(trips::deleteTrip(db_, req.identity, req.param("id")));
  return Response::noContent();
}

}  // namespace wl::handler
