// The assistant endpoint over raw HTTP: the transport's rules, the protocol's error codes and
// the tools' refusals. The full conversation through the official client runs in
// tests/mcp_client.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <soci/soci.h>

#include <string>

#include "api_trips/trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Each test gets a device token of kind "mcp" for member and a trip of its own. The helpers stack:
// post() sends a raw body, rpc() wraps a method and params in a JSON-RPC envelope and posts it,
// and tool() wraps a tools/call in rpc(). A test about HTTP statuses or broken envelopes has to
// stay at post(), because the upper two take a 200 for granted.
class McpApi : public TripsApi {
 protected:
  void SetUp() override {
    TripsApi::SetUp();
    seat = server().addDeviceToken(member.id, "mcp");
    // Two days long, and later tests count on that: day_number 5 is outside the trip and the
    // itinerary has exactly two days.
    trip = makeTrip("2027-04-01", "2027-04-02");
  }

  // Headers come in by value, so the additions here never reach the caller's list. An Accept
  // header given by the test replaces the default, and an empty seat leaves Authorization out
  // altogether.
  HttpResult post(const std::string& body, HeaderList headers = {}) {
    auto c = client();
    headers.emplace_back("Content-Type", "application/json");
    bool hasAccept = false;
    // The name is compared exactly, so a test must spell it "Accept" or the default is sent as
    // well.
    for (const auto& [k, v] : headers) hasAccept |= k == "Accept";
    if (!hasAccept) headers.emplace_back("Accept", "application/json, text/event-stream");
    if (!seat.empty()) headers.emplace_back("Authorization", "Bearer " + seat);
    return c.post("/api/mcp", body, headers);
  }

  // Expects HTTP 200, which also covers errors about an unknown method or bad params, since those
  // travel in a 200 body. Requests answered with 4xx go through post() instead.
  json::value rpc(const std::string& method, json::object params, HeaderList headers = {}) {
    const auto res = post(json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}}),
                          std::move(headers));
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json();
  }

  // at("result") throws when the reply holds a protocol error. A tool's own refusal still arrives
  // here, because it is a result with isError set to true.
  json::object tool(const std::string& name, json::object args) {
    return rpc("tools/call", {{"name", name}, {"arguments", std::move(args)}}).at("result").as_object();
  }

  // Counts straight in the server's database, past the API. A table name cannot be a bound
  // parameter, so it is pasted into the SQL and must be a literal from the tests.
  long long rows(const std::string& table) {
    db::Session s(server().db());
    long long n = 0;
    model::queryRows(s, "SELECT COUNT(*) FROM " + table, {}, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  std::string seat;
  std::string trip;
};

TEST_P(McpApi, TransportFollowsTheStreamableHttpRules) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  // The port is known only once the server runs, so the matching Origin is built here rather than
  // written in the table.
  const std::string host = "127.0.0.1:" + std::to_string(server().port());
  struct Case {
    std::string name;
    HeaderList headers;
    std::string body;
    bool withToken;
    int status;
    std::string contentType;
  };
  // An empty contentType means the header is not checked for that case.
  const std::vector<Case> cases = {
      {"no token", {}, init, false, 401, ""},
      {"foreign origin", {{"Origin", "http://evil.example"}}, init, true, 403, ""},
      {"origin of the host it was reached at", {{"Origin", "http://" + host}}, init, true, 200, "application/json"},
      {"unsupported revision header", {{"MCP-Protocol-Version", "1999-01-01"}}, init, true, 400, "application/json"},
      {"supported revision header", {{"MCP-Protocol-Version", "2025-06-18"}}, init, true, 200, "application/json"},
      {"malformed JSON", {}, "{\"jsonrpc\":", true, 400, "application/json"},
      {"notification", {}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, 202, ""},
      {"event stream only", {{"Accept", "text/event-stream"}}, init, true, 200, "text/event-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = seat;
    // post() reads seat on each call, so clearing it is what drops the token. It is put back right
    // after the request, before any check, so the next case starts with it.
    if (!c.withToken) seat.clear();
    const auto res = post(c.body, c.headers);
    seat = saved;
    EXPECT_EQ(res.status, c.status) << res.body;
    // rfind with position 0 is a prefix test, so a charset parameter after the media type is
    // accepted.
    if (!c.contentType.empty()) EXPECT_EQ(res.header("Content-Type").rfind(c.contentType, 0), 0u) << res.header("Content-Type");
    if (c.status == 202) EXPECT_EQ(res.body, "");
  }
  // The event carries the same answer.
  const auto events = post(init, {{"Accept", "text/event-stream"}});
  // Must stop the test on failure, because the next line cuts a fixed 21 characters: 15 for
  // "event: message" with its newline and 6 for "data: ". Blank lines after the data do not
  // disturb the JSON parser.
  ASSERT_EQ(events.body.rfind("event: message\ndata: ", 0), 0u) << events.body;
  EXPECT_EQ(json::parse(events.body.substr(21)).at("result").at("protocolVersion"), "2025-03-26");
  // No session to open or close.
  auto c = client();
  // Both requests carry a valid token, so the 405 is about the method and cannot be confused with
  // a 401.
  EXPECT_EQ(c.get("/api/mcp", {{"Authorization", "Bearer " + seat}}).status, 405);
  EXPECT_EQ(c.del("/api/mcp", "", {{"Authorization", "Bearer " + seat}}).status, 405);
  // The usual body limit.
  EXPECT_EQ(post(std::string(2 << 20, ' ')).status, 413);
}

// A supported revision is echoed back, and an unsupported one is answered with the newest instead
// of an error: asking for 2024-11-05 yields 2025-11-25.
TEST_P(McpApi, InitializeAnswersTheNewestRevisionBothSpeak) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
      {"2024-11-05", "2025-11-25"}, {"", "2025-11-25"}};
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    const auto res = rpc("initialize", {{"protocolVersion", asked}, {"capabilities", json::object{}}});
    EXPECT_EQ(res.at("result").at("protocolVersion"), answered.c_str());
    EXPECT_TRUE(res.at("result").at("capabilities").as_object().contains("tools"));
  }
}

TEST_P(McpApi, ProtocolErrorsUseTheStandardCodes) {
  struct Case {
    std::string body;
    int status;
    long long code;
  };
  // The status separates two layers. A body that is not a valid request gets 400, while a
  // well-formed request that cannot be served gets 200 with an error inside. Arguments that are
  // not an object, such as [1], are still a protocol error; a bad field within an object is a tool
  // refusal, covered further down.
  const std::vector<Case> cases = {
      {"[", 400, -32700},
      {R"({"id":1,"method":"tools/list"})", 400, -32600},
      {R"([])", 400, -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", 200, -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"drop_tables"}})", 200, -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_trips","arguments":[1]}})", 200, -32602},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto res = post(c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.json().at("error").at("code").to_number<long long>(), c.code) << res.body;
  }
}

TEST_P(McpApi, ToolsListsSchemasThatRefuseExtraFields) {
  const auto tools = rpc("tools/list", {}).at("result").at("tools").as_array();
  // The exact count has to change whenever a tool is added or removed.
  ASSERT_EQ(tools.size(), 11u);
  for (const auto& t : tools) {
    SCOPED_TRACE(json::serialize(t.at("name")));
    const auto& s = t.at("inputSchema").as_object();
    EXPECT_EQ(s.at("type"), "object");
    // The schema's promise is matched at call time: the unknown argument "when" is refused in the
    // next test.
    EXPECT_EQ(s.at("additionalProperties"), false);
  }
}

TEST_P(McpApi, RefusalsNameTheirCauseAndWriteNothing) {
  // The trip is made by outsider in the other group, so it exists but is out of member's reach.
  // The lambda runs at once and lets the id be const while the status is still checked.
  const std::string theirTrip = [&] {
    auto res = call("POST", "/api/trips",
                    {{"title", "X"}, {"start_date", "2027-01-01"}, {"end_date", "2027-01-02"}, {"group_id", otherGroup}},
                    outsider.token);
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }();
  struct Case {
    std::string tool;
    json::object args;
    std::string message;
  };
  // Messages are compared in full. Another group's trip gets the same "trip not found" as an id
  // that is no id at all, so the answer does not reveal that it exists. The move_stop case passes
  // a place's id where a stop's id belongs.
  const std::vector<Case> cases = {
      {"add_stop", {{"trip_id", trip}, {"place_id", foreign}}, "place not found"},
      {"add_stop", {{"trip_id", theirTrip}, {"place_id", museum}}, "trip not found"},
      {"add_stop", {{"trip_id", "../../users"}, {"place_id", museum}}, "trip not found"},
      {"add_stop", {{"trip_id", trip}, {"place_id", museum}, {"day_number", 1.5}}, "invalid arguments: day_number: must be an integer"},
      {"add_stop", {{"trip_id", trip}, {"place_id", museum}, {"when", "now"}}, "invalid arguments: when: is not an argument of this tool"},
      {"add_stop", {{"trip_id", trip}}, "invalid arguments: place_id: is required"},
      {"add_stop", {{"trip_id", trip}, {"place_id", museum}, {"day_number", 5}}, "day is outside the trip's dates"},
      {"get_itinerary", {{"trip_id", theirTrip}}, "trip not found"},
      {"list_todos", {{"trip_id", theirTrip}}, "trip not found"},
      {"add_todo", {{"trip_id", theirTrip}, {"title", "x"}}, "trip not found"},
      {"search_library", {{"group_id", otherGroup}}, "group not found"},
      {"add_place", {{"group_id", otherGroup}, {"name", "x"}, {"lat", 1}, {"lng", 2}}, "group not found"},
      {"add_place", {{"group_id", group}, {"name", "x"}, {"lat", 91}, {"lng", 2}}, "invalid arguments: lat: must be at most 90"},
      {"move_stop", {{"trip_id", trip}, {"stop_id", museum}, {"day_number", 1}}, "trip place not found"},
      {"trip_transit", {{"trip_id", theirTrip}}, "trip not found"},
  };
  // Counted after the setup above and before the first call, so a difference can only come from
  // the refused calls.
  const auto stopsBefore = rows("trip_stops");
  const auto placesBefore = rows("places");
  const auto todosBefore = rows("trip_todos");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + json::serialize(c.args));
    const auto res = tool(c.tool, c.args);
    EXPECT_EQ(res.at("isError"), true);
    EXPECT_EQ(res.at("content").at(0).at("text"), c.message.c_str());
    // A refusal carries text only; structuredContent belongs to successful answers.
    EXPECT_FALSE(res.contains("structuredContent"));
  }
  EXPECT_EQ(rows("trip_stops"), stopsBefore);
  EXPECT_EQ(rows("places"), placesBefore);
  EXPECT_EQ(rows("trip_todos"), todosBefore);
}

TEST_P(McpApi, ToolsAnswerTheRoutesOwnObjects) {
  // No day_number is given, and the itinerary below finds the stop on the first day.
  const auto added = tool("add_stop", {{"trip_id", trip}, {"place_id", museum}, {"personal_notes", "n"}});
  ASSERT_EQ(added.at("isError"), false) << json::serialize(added);
  const auto& stop = added.at("structuredContent").at("stop").as_object();
  // The text block is the structured content serialized. Comparing parsed values keeps key order
  // and spacing out of it.
  EXPECT_EQ(json::parse(added.at("content").at(0).at("text").as_string()), added.at("structuredContent"));
  const std::string stopId(stop.at("id").as_string());
  // A change re-reads the stop after its commit, so both answers come from the same row.
  const auto noted = tool("set_stop_note", {{"trip_id", trip}, {"stop_id", stopId}, {"personal_notes", "early"}});
  // The empty object names no field to change, so this PUT serves to read the stop through the
  // REST route.
  const auto viaRest = call("PUT", "/api/trips/" + trip + "/places/" + stopId, json::object{});
  EXPECT_EQ(viaRest.json(), noted.at("structuredContent").at("stop"));
  EXPECT_EQ(noted.at("structuredContent").at("stop").at("personal_notes"), "early");
  const auto plan = tool("get_itinerary", {{"trip_id", trip}}).at("structuredContent").as_object();
  EXPECT_EQ(plan.at("days").as_array().size(), 2u);
  EXPECT_EQ(plan.at("days").at(0).at("date"), "2027-04-01");
  EXPECT_EQ(plan.at("days").at(0).at("stops").at(0).at("place_name"), "Museum");
  // The paid search is refused to a member without the paid API, by the route's own guard.
  const auto search = tool("search_places", {{"query", "tea"}});
  EXPECT_EQ(search.at("isError"), true);
  // The escaped bytes are the UTF-8 form of an em dash, which keeps the literal independent of the
  // source file's encoding.
  EXPECT_EQ(search.at("content").at(0).at("text"),
            "this feature uses a paid API \xE2\x80\x94 ask your backend admin to enable it");
}

// Runs every test above once for each database kind.
INSTANTIATE_TEST_SUITE_P(Db, McpApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
