#include "handler/trip.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <map>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "http/body_fields.hpp"
#include "http/query_params.hpp"
#include "trips/trip_dates.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "mediasign/mediasign.hpp"
#include "model/group.hpp"
#include "model/photo.hpp"
#include "model/trip.hpp"

namespace wl::handler {

using trips::parseTripDate;
using trips::PlansBeyond;
using trips::plansBeyondDay;
using trips::clearDaysBeyond;
using trips::loadTrip;
using trips::kMaxTripDays;
using trips::kTripTooLong;
using http::bodyText;
using http::checkLength;
using http::bodyFlag;
using http::queryInt;
using http::queryLimit;

namespace json = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

constexpr long long kMaxPageSize = 100;
constexpr long long kMaxPage = 1000000000;

// The trips a user can see: explicit memberships plus the trips of the user's groups.
const std::string kVisibleTrips =
    "(id IN (SELECT trip_id FROM trip_members WHERE user_id = ?) OR " +
    model::inUserGroups("group_id") + ")";

json::object pageOf(json::array data, long long total, long long page, long long limit) {
  json::object o;
  o["data"] = std::move(data);
  o["limit"] = limit;
  o["page"] = page;
  o["total"] = total;
  return o;
}

// The first photo with a thumbnail of each trip, earliest upload first; empty on failure.
std::map<std::string, std::string> coverPhotos(db::Database& db,
                                               const std::vector<std::string>& tripIds) {
  std::map<std::string, std::string> covers;
  if (tripIds.empty()) return covers;
  model::Params params;
  const std::string sql = "SELECT trip_id, id FROM photos WHERE trip_id IN (" +
                          model::inList(tripIds, params) +
                          ") AND thumbnail_key IS NOT NULL AND thumbnail_key <> '' ORDER BY created_at";
  try {
    db::Session s(db);
    model::queryRows(s, sql, params, [&](const soci::row& r) {
      covers.emplace(model::getText(r, 0), model::getText(r, 1));
    });
  } catch (const std::exception& e) {
    log::warn("trip covers unavailable", {{"error", e.what()}});
    covers.clear();
  }
  return covers;
}

void checkTripTexts(const std::optional<std::string>& title,
                    const std::optional<std::string>& destination,
                    const std::optional<std::string>& status) {
  checkLength("title", title);
  checkLength("destination", destination);
  checkLength("status", status);
}

// The 409 body of a shortening that would strand stops or blocks.
json::object strandedAnswer(long long days, const PlansBeyond& plans) {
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

// Each non-empty text replaces the stored one.
void replaceIfSet(std::string& field, const std::optional<std::string>& value) {
  if (value && !value->empty()) field = *value;
}

}  // namespace

std::string TripHandler::signedPhotoURL(std::string_view photoId, std::string_view size) const {
  return mediasign::signedPhotoURL(cfg_.MediaURLSecret, photoId, size);
}

Response TripHandler::list(Request& req) {
  long long page = std::min(queryInt(req, "page", 1), kMaxPage);
  const long long limit = queryLimit(req, 20, kMaxPageSize);
  if (page < 1) page = 1;
  auto groupFilter = req.query("group_id");
  if (groupFilter && groupFilter->empty()) groupFilter.reset();

  const std::string& userId = req.identity.userId;
  if (!crypto::isUuid(userId) || (groupFilter && !crypto::isUuid(*groupFilter))) {
    return Response::json(pageOf({}, 0, page, limit));
  }
  model::Query q{.where = kVisibleTrips, .params = {userId, userId}};
  if (groupFilter) {
    q.where += " AND group_id = ?";
    q.params.emplace_back(*groupFilter);
  }

  db::Session s(db_);
  const long long total = model::count<model::Trip>(s, q);
  q.tail = "ORDER BY created_at DESC LIMIT ? OFFSET ?";
  q.params.emplace_back(limit);
  q.params.emplace_back(limit * (page - 1));
  auto trips = model::select<model::Trip>(s, q);

  std::vector<std::string> needCover;
  for (const auto& t : trips) {
    if (t.cover_photo_url.empty()) needCover.push_back(t.id);
  }
  const auto covers = coverPhotos(db_, needCover);
  json::array data;
  for (auto& t : trips) {
    if (t.cover_photo_url.empty()) {
      auto it = covers.find(t.id);
      if (it != covers.end()) t.cover_photo_url = signedPhotoURL(it->second, "thumb");
    }
    data.push_back(model::toJson(t));
  }
  return Response::json(pageOf(std::move(data), total, page, limit));
}

Response TripHandler::create(Request& req) {
  const json::object body = req.jsonObject();
  const auto title = bodyText(body, "title");
  const auto destination = bodyText(body, "destination");
  const auto startDate = bodyText(body, "start_date");
  const auto endDate = bodyText(body, "end_date");
  const auto status = bodyText(body, "status");
  const auto groupId = bodyText(body, "group_id");
  checkTripTexts(title, destination, status);

  if (!groupId || groupId->empty()) throw HttpError(400, "group_id is required");
  auth::RequireGroupMember(db_, req.identity, *groupId);
  if (req.identity.userId.empty()) throw HttpError(401, "unauthorized");

  model::Trip trip;
  trip.user_id = req.identity.userId;
  trip.title = title.value_or("");
  trip.destination = destination.value_or("");
  trip.status = status && !status->empty() ? *status : "planning";
  trip.group_id = *groupId;

  trip.start_date = parseTripDate(startDate.value_or(""));
  if (!trip.start_date) throw HttpError(400, "start_date is required, as YYYY-MM-DD");
  trip.end_date = parseTripDate(endDate.value_or(""));
  if (!trip.end_date) throw HttpError(400, "end_date is required, as YYYY-MM-DD");
  if (model::DayCount(trip) < 1) throw HttpError(400, "end_date cannot be before start_date");
  if (model::DayCount(trip) > kMaxTripDays) throw HttpError(400, std::string(kTripTooLong));

  try {
    db::Tx tx(db_);
    model::insert(tx, trip);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to create trip");
  }
  return Response::json(201, model::toJson(trip));
}

Response TripHandler::get(Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, false);
  auto trip = loadTrip(db_, id);
  if (!trip) throw HttpError(404, "trip not found");
  json::object o = model::toJson(*trip);
  o["role"] = auth::TripRole(db_, req.identity.userId, id);
  return Response::json(o);
}

Response TripHandler::update(Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, true);
  const json::object body = req.jsonObject();
  const auto title = bodyText(body, "title");
  const auto destination = bodyText(body, "destination");
  const auto startDate = bodyText(body, "start_date");
  const auto endDate = bodyText(body, "end_date");
  const auto status = bodyText(body, "status");
  const auto groupId = bodyText(body, "group_id");
  const bool strandToShortlist = bodyFlag(body, "shortlist_stranded_stops");
  checkTripTexts(title, destination, status);
  std::optional<Time> start, end;
  for (const auto& [name, text, parsed] : {std::tuple{"start_date", &startDate, &start},
                                           std::tuple{"end_date", &endDate, &end}}) {
    if (!*text || (*text)->empty()) continue;
    *parsed = parseTripDate(**text);
    if (!*parsed) throw HttpError(400, std::string(name) + " must be a date, as YYYY-MM-DD");
  }
  if (groupId && groupId->empty()) {
    throw HttpError(400, "group_id cannot be cleared — a trip must belong to a group");
  }

  // The checks and the write share one transaction, with the trip locked against writes that
  // place stops, so nothing can be planned on a removed day between the check and the write.
  db::Tx tx(db_);
  trips::lockTrip(tx, id, true);
  auto trip = loadTrip(tx, id);
  if (!trip) throw HttpError(404, "trip not found");
  if (groupId) {
    auth::RequireGroupMember(tx, req.identity, *groupId);
    trip->group_id = *groupId;
  }
  replaceIfSet(trip->title, title);
  replaceIfSet(trip->destination, destination);
  replaceIfSet(trip->status, status);
  const long long oldDays = model::DayCount(*trip);
  if (start) trip->start_date = start;
  if (end) trip->end_date = end;
  const long long newDays = model::DayCount(*trip);
  if ((start || end) && newDays == 0) {
    throw HttpError(400,
                    "a trip needs a start_date and an end_date, and cannot end before it starts");
  }
  if ((start || end) && newDays > kMaxTripDays) throw HttpError(400, std::string(kTripTooLong));

  if (newDays < oldDays) {
    PlansBeyond plans;
    try {
      plans = plansBeyondDay(tx, id, newDays);
    } catch (...) {
      http::failWith(500, "failed to check the trip's days");
    }
    if ((!plans.stops.empty() || plans.blocks > 0) && !strandToShortlist) {
      return Response::json(409, strandedAnswer(newDays, plans));
    }
  }
  try {
    model::save(tx, *trip);
    if (newDays < oldDays) clearDaysBeyond(tx, id, newDays);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update trip");
  }
  return Response::json(model::toJson(*trip));
}

Response TripHandler::remove(Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, true);
  const std::string& userId = req.identity.userId;
  // All or nothing: a trip is never left half-dismantled, without its itinerary but alive.
  try {
    db::Tx tx(db_);
    model::exec(tx, "DELETE FROM trip_stops WHERE trip_id = ?", {id});
    model::exec(tx, "DELETE FROM trip_containers WHERE trip_id = ?", {id});
    model::detachPhotos(tx, model::PhotoLink::Trip, "= ?", {id},
                        crypto::isUuid(userId) ? userId : std::string());
    model::deleteByID<model::Trip>(tx, id);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to delete trip");
  }
  return Response::noContent();
}

}  // namespace wl::handler
