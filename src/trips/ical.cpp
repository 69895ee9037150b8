/*
 * Writes a trip's plan as iCalendar text. tripCalendar sends each property through its local
 * helper `line`, which folds it with icalLine; free text passes through icalText before that, so
 * escaping comes ahead of folding. Dates are counted from the trip's start date, which is day 1.
 * When the day count is 0, only the calendar's frame and name are written.
 */
#include "trips/ical.hpp"

#include <chrono>
#include <cstdio>

namespace wl::trips {

namespace {

using Days = std::chrono::days;

// Counts octets, not characters, and leaves out the CRLF.
constexpr std::size_t kMaxLineOctets = 75;

std::string compactDate(Time t) {
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string utcStamp(Time t) {
  // What remains after taking off the day is the time since midnight UTC; fractions of a second
  // are dropped, so 09:05:07.8 gives T090507Z.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02lld%02lld%02lldZ", static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return compactDate(t) + buf;
}

// Minutes after midnight of "HH:MM"; -1 when the text is not such a time.
int clockMinutes(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The length test has to stay first: digit() indexes without a bounds check, and || stops before
  // it on shorter text. "9:30" has four characters and gives -1.
  if (s.size() != 5 || s[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return -1;
  const int h = (s[0] - '0') * 10 + (s[1] - '0');
  const int m = (s[3] - '0') * 10 + (s[4] - '0');
  // "24:00" is refused as well, while "09:30" gives 9 * 60 + 30 = 570.
  if (h > 23 || m > 59) return -1;
  return h * 60 + m;
}

// Expects minutes from 0 to 1439; 570 gives T093000. There is no trailing Z, so a calendar app
// reads it as local time wherever it is.
std::string localTime(Time date, int minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d%02d00", minutes / 60, minutes % 60);
  return compactDate(date) + buf;
}

// "afternoon_tea" → "Afternoon tea"; an empty type reads "Block".
std::string blockTitle(std::string type) {
  if (type.empty()) return "Block";
  for (char& ch : type) {
    if (ch == '_') ch = ' ';
  }
  if (type[0] >= 'a' && type[0] <= 'z') type[0] = static_cast<char>(type[0] - 'a' + 'A');
  return type;
}

}  // namespace

std::string icalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        // The CR is dropped here and the LF of the next round writes the break; a lone CR becomes
        // a break of its own.
        if (i + 1 < text.size() && text[i + 1] == '\n') break;  // CRLF is one break
        out += "\\n";
        break;
      default:
        // Other control characters are not allowed in a content line.
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') break;
        out += ch;
    }
  }
  return out;
}

std::string icalLine(std::string_view line) {
  std::string out;
  std::size_t room = kMaxLineOctets;
  while (line.size() > room) {
    // line[cut] is the first octet of the next piece. If a two-octet character sits at 74 and 75,
    // line[75] is a continuation byte, so cut drops to 74 and the character moves over whole.
    std::size_t cut = room;
    // Never start the next piece on a UTF-8 continuation byte.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    // With a cut of 0 nothing would be removed and the loop would not end.
    if (cut == 0) cut = room;  // not UTF-8 after all: cut where the octets say
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // The leading space of a continuation counts towards the limit, so 74 octets are left.
    room = kMaxLineOctets - 1;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

std::string tripCalendar(const model::Trip& trip, const TripPlan& plan) {
  std::string out;
  // Does not escape: the caller passes free text through icalText. The name may carry parameters,
  // as in DTSTART;VALUE=DATE.
  auto line = [&](std::string_view name, std::string_view value) {
    out += icalLine(std::string(name) + ":" + std::string(value));
  };
  line("BEGIN", "VCALENDAR");
  line("VERSION", "2.0");
  line("PRODID", "-//Wandeloom//Home server//EN");
  line("CALSCALE", "GREGORIAN");
  line("X-WR-CALNAME", icalText(trip.title));
  const long long days = model::DayCount(trip);
  if (days > 0) {
    const Time start = *trip.start_date;
    const std::string stamp = utcStamp(trip.updated_at);
    for (const auto& [day, stops] : plan.days) {
      if (day < 1 || day > days || stops.empty()) continue;
      // Day 1 is the start date itself, hence the minus one.
      const Time date = start + Days(day - 1);
      std::string description;
      for (std::size_t i = 0; i < stops.size(); ++i) {
        // A real line break, which icalText turns into its escaped form below.
        if (i > 0) description += '\n';
        description += std::to_string(i + 1) + ". " + stops[i].name;
      }
      line("BEGIN", "VEVENT");
      line("UID", trip.id + "-day-" + std::to_string(day) + "@wandeloom");
      line("DTSTAMP", stamp);
      line("DTSTART;VALUE=DATE", compactDate(date));
      // DTEND is exclusive, so an all-day event ends on the date after its day.
      line("DTEND;VALUE=DATE", compactDate(date + Days(1)));
      line("SUMMARY", icalText("Day " + std::to_string(day) + " (" + formatDate(date) + ")"));
      line("DESCRIPTION", icalText(description));
      line("END", "VEVENT");
    }
    for (const auto& block : plan.blocks) {
      const int from = clockMinutes(block.start_time);
      const int to = clockMinutes(block.end_time);
      if (block.day < 1 || block.day > days || from < 0 || to < 0) continue;
      const Time date = start + Days(block.day - 1);
      // A block that ends before it starts runs past midnight.
      const Time endDate = to < from ? date + Days(1) : date;
      std::string summary = blockTitle(block.slot_type);
      // Gives a summary such as "Lunch: A, B"; its commas are escaped when the line is written.
      for (std::size_t i = 0; i < block.stopNames.size(); ++i) {
        summary += (i == 0 ? ": " : ", ") + block.stopNames[i];
      }
      line("BEGIN", "VEVENT");
      line("UID", "block-" + block.id + "@wandeloom");
      line("DTSTAMP", stamp);
      line("DTSTART", localTime(date, from));
      line("DTEND", localTime(endDate, to));
      line("SUMMARY", icalText(summary));
      line("END", "VEVENT");
    }
  }
  line("END", "VCALENDAR");
  return out;
}

}  // namespace wl::trips
