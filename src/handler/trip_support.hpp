#pragma once
// Small pieces the trip, trip-places and slot handlers share: loading a live trip, reading
// body flags and bounded integers, and the answer to a shortening that strands plans.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "handler/trip_dates.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"

namespace wl::handler {

// The longest date range a trip may span: every day owns a container, made in one statement.
inline constexpr long long kMaxTripDays = 1000;
inline constexpr std::string_view kTripTooLong = "a trip cannot be longer than 1000 days";

// The trip unless it is missing, deleted or `id` is no UUID. Throws on a database failure.
std::optional<model::Trip> loadTrip(model::Conn c, std::string_view id);
std::optional<model::Trip> loadTrip(db::Database& db, std::string_view id);

// A JSON boolean; absent or null gives `fallback`; another type throws HttpError 400 `message`.
bool bodyFlag(const boost::json::object& body, std::string_view key, bool fallback = false,
              std::string_view message = "invalid request body");
std::optional<bool> bodyBool(const boost::json::object& body, std::string_view key,
                             std::string_view message = "invalid request body");
// A JSON integer that fits a 32-bit integer column (day numbers, orders); else HttpError 400.
std::optional<long long> bodyInt32(const boost::json::object& body, std::string_view key,
                                   std::string_view message = "invalid request body");

// Throws HttpError 400 "<key> is too long" for an over-long title, destination or status.
void checkTripTexts(const std::optional<std::string>& title,
                    const std::optional<std::string>& destination,
                    const std::optional<std::string>& status);

// The 409 body of a shortening that would strand stops or blocks.
boost::json::object strandedAnswer(long long days, const PlansBeyond& plans);

}  // namespace wl::handler
