/*
 * Builds a GPX document by appending to one string: the header with the trip's title, then the
 * waypoints of the days, then one track per day. Names and notes go through xmlText and
 * coordinates through position. A trip with a day count of 0 gets the header and title only.
 */
#include "trips/gpx.hpp"

#include <cstdio>
#include <string_view>

namespace wl::trips {

namespace {

// Character data and attribute values; characters XML 1.0 does not allow are left out.
std::string xmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Without the cast, a signed char would make UTF-8 bytes negative (0xC3 reads as -61), and
        // they would be dropped as control characters.
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') break;
        out += ch;
    }
  }
  return out;
}

// xsd:decimal allows no exponent; GPX longitudes stop short of +180 (the same meridian as -180).
std::string position(const PlannedStop& s) {
  char buf[96];
  // Example: 180 becomes -180 and 185 becomes -175.
  const double lng = s.lng >= 180 ? s.lng - 360 : s.lng;
  std::snprintf(buf, sizeof buf, " lat=\"%.7f\" lon=\"%.7f\"", s.lat, lng);
  return buf;
}

}  // namespace

std::string tripGpx(const model::Trip& trip, const TripPlan& plan) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"Wandeloom\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
  out += "  <metadata><name>" + xmlText(trip.title) + "</name></metadata>\n";
  const bool dated = model::DayCount(trip) > 0;
  if (dated) {
    for (const auto& [day, stops] : plan.days) {
      for (const auto& s : stops) {
        if (!s.hasPosition()) continue;
        out += "  <wpt" + position(s) + "><name>" + xmlText(s.name) + "</name>";
        if (!s.notes.empty()) out += "<desc>" + xmlText(s.notes) + "</desc>";
        out += "</wpt>\n";
      }
    }
    // A second pass over the same days, because the GPX schema wants all waypoints ahead of the
    // first track.
    for (const auto& [day, stops] : plan.days) {
      std::string points;
      for (const auto& s : stops) {
        if (s.hasPosition()) points += "      <trkpt" + position(s) + "/>\n";
      }
      // A day without any positioned stop gets no track at all.
      if (points.empty()) continue;
      out += "  <trk><name>Day " + std::to_string(day) + "</name>\n    <trkseg>\n" + points +
             "    </trkseg>\n  </trk>\n";
    }
  }
  out += "</gpx>\n";
  return out;
}

}  // namespace wl::trips
