// The timeline route, and the timeline's JSON text. The answer is written as text, never as a
// tree of values: a long trip's timeline is the largest answer a viewer asks for often.
#include "handler/trip_timeline.hpp"

#include "core/json_text.hpp"
#include "handler/trip.hpp"
#include "handler/trip_error.hpp"
#include "mediasign/mediasign.hpp"
#include "model/trip.hpp"

namespace wl::handler {

namespace {

// Bytes per stop (its place, and its point on the route) and per photo in the answer, on the
// generous side: a buffer that has to grow copies everything written so far.
constexpr std::size_t kStopBytes = 250 + 40;
constexpr std::size_t kPhotoBytes = 200;

void appendTimeOrNull(std::string& out, const std::optional<Time>& t) {
  if (t) appendJsonString(out, formatRFC3339(*t));
  else out += "null";
}

// A list of photos as "[…]", or null when empty.
void appendPhotos(std::string& out, const trips::Timeline& t, const std::vector<std::size_t>& photos,
                  const std::string& secret) {
  if (photos.empty()) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = t.photos[photos[i]];
    out += i ? ",{\"id\":" : "{\"id\":";
    appendJsonString(out, p.id);
    out += ",\"taken_at\":";
    appendTimeOrNull(out, p.takenAt);
    out += ",\"thumbnail_url\":";
    appendJsonString(out, p.hasThumbnail ? mediasign::signedPhotoURL(secret, p.id, "thumb") : std::string());
    out += '}';
  }
  out += ']';
}

void appendStop(std::string& out, const trips::Timeline& t, const trips::TimelineStop& stop,
                const std::string& secret) {
  out += "{\"order\":";
  appendJsonNumber(out, stop.order);
  out += ",\"personal_notes\":";
  appendJsonString(out, stop.notes);
  out += ",\"photos\":";
  appendPhotos(out, t, stop.photos, secret);
  out += ",\"place\":{\"category\":";
  appendJsonString(out, stop.category);
  out += ",\"id\":";
  appendJsonString(out, stop.placeId);
  out += ",\"lat\":";
  appendJsonNumber(out, stop.lat);
  out += ",\"lng\":";
  appendJsonNumber(out, stop.lng);
  out += ",\"name\":";
  appendJsonString(out, stop.name);
  out += "},\"visited_at\":";
  appendTimeOrNull(out, stop.visitedAt);
  out += '}';
}

void appendDay(std::string& out, const trips::Timeline& t, const trips::TimelineDay& day,
               const std::string& secret) {
  out += '{';
  if (day.date) {
    out += "\"date\":";
    appendJsonString(out, formatDate(*day.date));
    out += ',';
  }
  out += "\"day_number\":";
  appendJsonNumber(out, day.number);
  out += ",\"photos\":";
  appendPhotos(out, t, day.photos, secret);
  out += ",\"places\":";
  if (day.firstStop == day.endStop) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = day.firstStop; i < day.endStop; ++i) {
      if (i != day.firstStop) out += ',';
      appendStop(out, t, t.stops[i], secret);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

std::string timelineJson(const trips::Timeline& t, const std::string& mediaSecret) {
  std::string out;
  out.reserve(1024 + t.stops.size() * kStopBytes + t.photos.size() * kPhotoBytes);
  out += "{\"days\":[";
  for (std::size_t i = 0; i < t.days.size(); ++i) {
    if (i) out += ',';
    appendDay(out, t, t.days[i], mediaSecret);
  }
  out += "],\"route\":";
  if (t.route.empty()) {
    out += "null";
  } else {
    out += "{\"coordinates\":[";
    for (std::size_t i = 0; i < t.route.size(); ++i) {
      out += i ? ",[" : "[";
      appendJsonNumber(out, t.route[i].first);
      out += ',';
      appendJsonNumber(out, t.route[i].second);
      out += ']';
    }
    out += "],\"type\":\"LineString\"}";
  }
  out += ",\"trip\":";
  appendJson(out, model::toJson(t.trip));
  out += '}';
  return out;
}

http::Response TripHandler::timeline(http::Request& req) {
  const auto timeline = orThrow(trips::readTimeline(db_, req.identity, req.param("id")));
  return http::Response::bytes(200, "application/json", timelineJson(timeline, cfg_.MediaURLSecret));
}

}  // namespace wl::handler
