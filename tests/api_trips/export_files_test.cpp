// The trip as calendar and map files: the iCalendar text against a fixture written by hand,
// line folding and escaping, and both files through HTTP, read back by independent tools
// (ical.js, and xmllint with the GPX 1.1 schema).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "trips/ical.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Checks the two export files at three levels: tripCalendar on a plan built in memory, icalLine
// and icalText on short strings, and the export routes on a trip made through the API. The HTTP
// test keeps both bodies as strings, compares parts of them with literals, then writes them to a
// temporary directory where node and xmllint judge them through runTool. A tool that is not
// installed counts as a failure, not as a skip. Fixtures and tool scripts are found below
// kTestsDir.
const fs::path kTestsDir = WL_TESTS_DIR;

// Binary mode keeps the CRLF line ends of a fixture. A file that cannot be opened reads as an
// empty string, so the fault shows in the comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ToolRun {
  // Stays -1 if the pipe cannot be opened, and becomes -1 if the shell did not exit normally, so a
  // check against 0 fails either way.
  int exit = -1;
  std::string output;
};

// Runs a command line (arguments already quoted), capturing standard output and error.
ToolRun runTool(const std::string& command) {
  ToolRun run;
  // popen passes on standard output alone; the redirection brings a tool's complaints into the
  // failure message too.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  const int status = ::pclose(pipe);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The shell answers an unknown program with a nonzero exit, so a missing tool needs no case of its
// own.
bool haveTool(const std::string& probe) { return runTool(probe).exit == 0; }

TEST(TripCalendar, MatchesTheHandWrittenFixture) {
  model::Trip trip;
  trip.id = "11111111-2222-4333-8444-555555555555";
  trip.title = "Kyoto; spring, 2026";
  trip.start_date = parseDate("2026-05-01");
  trip.end_date = parseDate("2026-05-02");
  trip.updated_at = *parseTimestamp("2026-04-20T08:15:30.75Z");
  trips::TripPlan plan;
  plan.days[1] = {{"Fushimi Inari", "", 34.96, 135.77, "day1"},
                  {"Nishiki Market", "", 35.0, 135.76, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
                  {"Gion, at night", "", 35.0, 135.77, "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff"}};
  // The name alone takes 75 octets (54 of ASCII and seven characters of three), so a property line
  // that holds it whole has to fold.
  plan.days[2] = {{"Arashiyama bamboo grove, Tenryu-ji and the river walk 嵐山竹林の小径", "", 35.01,
                   135.67, "day2"}};
  // The blocks cover plain clock times, a start given as a word ("morning"), a span over midnight
  // (22:00 to 01:00) and a day 3 that a trip of two days does not have.
  plan.blocks = {
      {"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", 1, "lunch", "12:00", "13:30", {"Nishiki Market"}},
      {"cccccccc-dddd-4eee-8fff-000000000000", 1, "sightseeing", "morning", "12:00", {}},
      {"bbbbbbbb-cccc-4ddd-8eee-ffffffffffff", 1, "afternoon_tea", "22:00", "01:00", {"Gion, at night"}},
      {"dddddddd-eeee-4fff-8000-111111111111", 3, "dinner", "18:00", "20:00", {}},
  };
  // The whole text is compared, so nothing in it may depend on the current time, and a change of
  // output needs the fixture changed with it.
  EXPECT_EQ(trips::tripCalendar(trip, plan), readFile(kTestsDir / "api_trips/fixtures/trip.ics"));

  // Without a start date no day has a calendar date: the same plan then gives the header and no
  // events, even with the end date still set.
  trip.start_date.reset();
  EXPECT_EQ(trips::tripCalendar(trip, plan),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wandeloom//Home server//EN\r\n"
            "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:Kyoto\\; spring\\, 2026\r\nEND:VCALENDAR\r\n");
}

// A continuation line spends one octet on its leading space and so carries 74: 150 octets come out
// as 75, 74 and 1. The limit counts octets, not characters, so 73 letters and "é" just fit, while
// 74 and "é" make 76.
TEST(TripCalendar, FoldsAtSeventyFiveOctetsAndEscapesText) {
  struct Case {
    std::string in, out;
  } lines[] = {
      {std::string(75, 'a'), std::string(75, 'a') + "\r\n"},
      {std::string(76, 'a'), std::string(75, 'a') + "\r\n a\r\n"},
      {std::string(75 + 74 + 1, 'a'),
       std::string(75, 'a') + "\r\n " + std::string(74, 'a') + "\r\n a\r\n"},
      // "é" (2 octets) across the boundary moves whole to the next line.
      {std::string(74, 'a') + "é", std::string(74, 'a') + "\r\n é\r\n"},
      {std::string(73, 'a') + "é", std::string(73, 'a') + "é\r\n"},
  };
  for (const auto& k : lines) EXPECT_EQ(trips::icalLine(k.in), k.out) << k.in;

  // CRLF, LF and CR each become a single escaped break, so the pair must not count twice. The bell
  // is dropped but the tab is kept.
  struct Text {
    std::string in, out;
  } texts[] = {
      {"a;b,c\\d", "a\\;b\\,c\\\\d"},
      {"one\r\ntwo\nthree\rfour", "one\\ntwo\\nthree\\nfour"},
      {std::string("bell\x07", 5) + "tab\t", "belltab\t"},
  };
  for (const auto& k : texts) EXPECT_EQ(trips::icalText(k.in), k.out) << k.in;
}

TEST_P(TripsApi, CalendarAndMapFilesOfATrip) {
  auto res = call("POST", "/api/trips",
                  {{"title", "Kyoto & Nara: spring/2026"}, {"start_date", "2026-05-01"},
                   {"end_date", "2026-05-03"}, {"group_id", group}});
  ASSERT_EQ(res.status, 201);
  const std::string trip(res.json().at("id").as_string());
  const std::string lunch = makeSlot(trip, 2);
  // These times reappear as the start and end of the block's event in the ical.js listing below.
  call("PUT", "/api/trips/" + trip + "/slots/" + lunch,
       json::object{{"start_time", "12:00"}, {"end_time", "13:30"}});
  addStop(trip, {{"place_id", museum}, {"personal_notes", "tickets <online> & early"}});
  addStop(trip, {{"place_id", temple}, {"order", 1}});
  addStop(trip, {{"place_id", cafe}, {"slot_id", lunch}});
  addStop(trip, {{"place_id", parking}, {"day_number", 0}});  // the shortlist stays out

  res = call("GET", "/api/trips/" + trip + "/export.ics");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"Kyoto-Nara-spring-2026.ics\"");
  const std::string ics = res.body;
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/export.ics").body, ics);  // stable

  res = call("GET", "/api/trips/" + trip + "/export.gpx");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "application/gpx+xml");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"Kyoto-Nara-spring-2026.gpx\"");
  const std::string gpx = res.body;
  EXPECT_NE(gpx.find("<desc>tickets &lt;online&gt; &amp; early</desc>"), std::string::npos) << gpx;
  EXPECT_EQ(gpx.find("Parking"), std::string::npos) << gpx;
  EXPECT_LT(gpx.find("<name>Museum</name>"), gpx.find("<name>Temple</name>"));
  EXPECT_LT(gpx.find("<name>Temple</name>"), gpx.find("<name>Cafe</name>"));
  const auto day2 = gpx.find("<trk><name>Day 2</name>");
  ASSERT_NE(day2, std::string::npos) << gpx;
  EXPECT_LT(gpx.find("<trk><name>Day 1</name>"), day2);
  // Counts the track points that start in [from, to). A failed find gives npos, the largest
  // size_t, which also ends the loop.
  auto points = [&](std::size_t from, std::size_t to) {
    int n = 0;
    for (auto at = gpx.find("<trkpt", from); at < to; at = gpx.find("<trkpt", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(points(0, day2), 2) << gpx;
  EXPECT_EQ(points(day2, gpx.size()), 1) << gpx;

  // An outsider gets 404 rather than 403, so the answer does not reveal that the trip exists.
  for (const char* path : {"/export.ics", "/export.gpx"}) {
    res = call("GET", "/api/trips/" + trip + path, nullptr, outsider.token);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.json().at("error"), "trip not found");
  }

  const fs::path dir = fs::temp_directory_path() / ("wl-export-" + crypto::uuidV4());
  fs::create_directories(dir);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before a tool opens them.
  std::ofstream(dir / "trip.ics", std::ios::binary) << ics;
  std::ofstream(dir / "trip.gpx", std::ios::binary) << gpx;

  const fs::path tools = kTestsDir / "tools";
  if (fs::exists(tools / "node_modules/ical.js") && haveTool("node --version")) {
    auto run = runTool("node '" + (tools / "check_ics.mjs").string() + "' '" +
                       (dir / "trip.ics").string() + "'");
    EXPECT_EQ(run.exit, 0) << run.output;
    // The end of an all-day event is exclusive in iCalendar, so day 1 runs from 05-01 to 05-02.
    // The cafe appears twice: in the list of day 2 and in the event of its block.
    const std::string expected =
        "VERSION 2.0\n"
        "PRODID -//Wandeloom//Home server//EN\n" +
        trip + "-day-1@wandeloom 2026-05-01 2026-05-02 date stamp \"Day 1 (2026-05-01)\" "
               "\"1. Museum\\n2. Temple\"\n" +
        trip + "-day-2@wandeloom 2026-05-02 2026-05-03 date stamp \"Day 2 (2026-05-02)\" "
               "\"1. Cafe\"\n"
               "block-" + lunch + "@wandeloom 2026-05-02T12:00:00 2026-05-02T13:30:00 time stamp "
               "\"Lunch: Cafe\" \"\"\n";
    EXPECT_EQ(run.output, expected);
  } else {
    ADD_FAILURE() << "ical.js is not installed: run npm ci in tests/tools (scripts/test does)";
  }
  if (haveTool("xmllint --version")) {
    auto run = runTool("xmllint --noout --schema '" +
                       (kTestsDir / "api_trips/fixtures/gpx-1.1.xsd").string() + "' '" +
                       (dir / "trip.gpx").string() + "'");
    EXPECT_EQ(run.exit, 0) << run.output << gpx;
  } else {
    ADD_FAILURE() << "xmllint is not installed (Debian libxml2-utils, scripts/install-deps)";
  }
  // The checks on the tools do not return early, so the directory is also removed after one of
  // them fails.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wl::test
