/*
 * Holds the table of tools an assistant can call and the functions behind them. Each function
 * turns its arguments into one or more requests to the server's own routes through `call`, then
 * wraps the reply as structured content or as an error message. The functions count on
 * checkArguments having passed the arguments against the schema listed beside them in makeTools,
 * so a field read with at() has to be in that tool's required list. A refused request ends the
 * tool at once with the route's message. The table is built on first use and stays unchanged after
 * that.
 */
#include "mcp/tools.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace wl::mcp {

namespace json = boost::json;

namespace {

// The fields are isError, structured content and message, in that order; a failure fills only the
// message, a success only the content.
ToolResult failed(std::string message) { return {true, {}, std::move(message)}; }
ToolResult succeeded(json::object structured) { return {false, std::move(structured), {}}; }

// The route's own message for a refusal; a fault of ours is never described further.
ToolResult refused(const RouteReply& reply) {
  // 500 or 504 becomes "internal error", while 502 and 503 go on to show the route's own message,
  // as the 4xx statuses do.
  if (reply.status >= 500 && reply.status != 502 && reply.status != 503) return failed("internal error");
  if (reply.body.is_object())
    if (auto* error = reply.body.as_object().if_contains("error"); error && error->is_string())
      return failed(std::string(error->get_string()));
  // Used when the reply has no error text: a bare 404 reads "the request was refused (404)".
  return failed("the request was refused (" + std::to_string(reply.status) + ")");
}

bool ok(const RouteReply& r) { return r.status >= 200 && r.status < 300; }

// A missing or non-string field gives an empty string. For an id that is enough, as plainId
// refuses an empty one.
std::string text(const json::object& args, std::string_view key) {
  const auto* v = args.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Ids go into a path: anything but a plain id cannot name a row, and must not name a route.
bool plainId(std::string_view id) {
  // Letters, digits and '-' leave out '/', '?', '.' and '%', so the id stays a single path segment
  // and cannot add a query.
  if (id.empty() || id.size() > 64) return false;
  for (char ch : id)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-')) return false;
  return true;
}

// Percent-encodes everything but the unreserved characters of a URL, byte by byte: "a b&c" becomes
// "a%20b%26c". Without it, an '&' in a search text would start another parameter.
std::string encode(std::string_view value) {
  std::string out;
  for (unsigned char ch : value) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      // Room for '%', two hex digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// The pairs page=1 and limit=100 give "?page=1&limit=100"; no pairs give an empty string. Only
// values are encoded, so keys must be plain words.
std::string query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "?" : "&") + k + "=" + encode(v);
  return out;
}

// Takes the rows from a {"data": [...]} reply. Any other shape counts as no rows. The array is a
// copy, so callers are free to move rows out of it.
json::array dataOf(const RouteReply& r) {
  if (r.body.is_object())
    if (auto* d = r.body.as_object().if_contains("data"); d && d->is_array()) return d->get_array();
  return {};
}

// A schema property; `extra` adds limits ({"minimum": 0}, …).
json::object prop(std::string_view type, std::string_view description, json::object extra = {}) {
  json::object p{{"type", type}, {"description", description}};
  // A key in `extra` that is already set replaces the earlier value, so limits should not reuse
  // "type" or "description".
  for (auto& [k, v] : extra) p[k] = v;
  return p;
}

// Builds the object schema that clients see and checkArguments reads. "required" is left out when
// no field is required, which checkArguments allows for.
json::object schema(json::object properties, std::vector<std::string_view> required) {
  json::array req;
  for (auto r : required) req.emplace_back(r);
  json::object s{{"type", "object"}, {"properties", std::move(properties)}};
  if (!req.empty()) s["required"] = std::move(req);
  // Tells clients about the refusal of unknown fields that checkArguments applies by itself.
  s["additionalProperties"] = false;
  return s;
}

// The limits for an id argument. 64 is also plainId's limit, so an id of plain characters that
// passes here is not turned away there for its length.
const json::object kId{{"minLength", 1}, {"maxLength", 64}};

// ---- the tools ------------------------------------------------------------------------

ToolResult listTrips(const json::object&, const RouteCall& call) {
  json::array trips;
  // Reads pages of 100 until the list is complete. The cap of 100 pages bounds the work at 10,000
  // trips; beyond that the list is cut without a notice.
  for (int page = 1; page <= 100; ++page) {
    const auto r = call("GET", "/api/trips" + query({{"page", std::to_string(page)}, {"limit", "100"}}), "");
    // A refusal on a later page drops the trips gathered so far, so the assistant does not take
    // part of the list for the whole.
    if (!ok(r)) return refused(r);
    auto rows = dataOf(r);
    for (auto& t : rows) trips.push_back(std::move(t));
    const auto total = r.body.as_object().at("total").to_number<long long>();
    // Moving the elements out leaves rows.size() as it was, so it still tells a short page. With
    // 250 trips the third page holds 50 and ends the loop; with 200 the count reaches the total
    // after page two, which saves an empty third request.
    if (rows.size() < 100 || static_cast<long long>(trips.size()) >= total) break;
  }
  return succeeded({{"trips", std::move(trips)}});
}

std::optional<std::chrono::sys_days> dateOf(const json::value* v) {
  // Ten characters is the length of "2026-05-01". A longer value such as a timestamp is fine, as
  // only the date at its front is read.
  if (!v || !v->is_string() || v->get_string().size() < 10) return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(v->get_string().c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Refuses dates that do not exist. Without this, 2026-02-30 would be converted to 2026-03-02.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

std::string isoDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// A missing or non-numeric day_number counts as 0, the number of the shortlist.
long long dayOf(const json::value& row) {
  const auto* d = row.as_object().if_contains("day_number");
  return d && d->is_number() ? d->to_number<long long>() : 0;
}

ToolResult getItinerary(const json::object& args, const RouteCall& call) {
  const auto trip = text(args, "trip_id");
  // Checked before the id goes into a path, and worded as not found, so a malformed id is reported
  // as a trip that does not exist.
  if (!plainId(trip)) return failed("trip not found");
  const auto base = "/api/trips/" + trip;
  // The trip is read first, so when the caller may not see it, the trip route's own refusal is the
  // answer and the other two requests are not made.
  const auto tripReply = call("GET", base, "");
  if (!ok(tripReply)) return refused(tripReply);
  const auto stopsReply = call("GET", base + "/places", "");
  if (!ok(stopsReply)) return refused(stopsReply);
  const auto blocksReply = call("GET", base + "/slots", "");
  if (!ok(blocksReply)) return refused(blocksReply);

  const auto& t = tripReply.body.as_object();
  const auto start = dateOf(t.if_contains("start_date"));
  const auto end = dateOf(t.if_contains("end_date"));
  // Both ends count: 2026-05-01 to 2026-05-03 is 2 days apart, plus 1, so 3 days. A missing date,
  // or an end before the start, gives 0.
  long long days = start && end && *end >= *start ? (*end - *start).count() + 1 : 0;
  std::map<long long, json::object> byDay;
  // Naming the key creates an empty entry, so days with nothing planned still appear. The map also
  // keeps the days in order.
  for (long long d = 1; d <= days; ++d) byDay[d];
  json::array shortlist;
  for (auto& stop : dataOf(stopsReply)) {
    const auto d = dayOf(stop);
    if (d == 0) shortlist.push_back(std::move(stop));
    else byDay[d]["stops"].emplace_array().push_back(std::move(stop));
  }
  for (auto& block : dataOf(blocksReply)) byDay[dayOf(block)]["blocks"].emplace_array().push_back(std::move(block));
  json::array out;
  // Days outside the trip's dates can appear too: a stop on day 5 of a 3-day trip has made its own
  // entry.
  for (auto& [d, parts] : byDay) {
    json::object day{{"day_number", d}};
    // Day 1 is the start date itself, hence d - 1: with a start of 2026-05-01, day 3 is
    // 2026-05-03. Without a start date the field is null.
    day["date"] = start ? json::value(isoDate(*start + std::chrono::days{d - 1})) : json::value(nullptr);
    // A day without blocks or stops gets empty arrays, so a client finds both fields on every day.
    day["blocks"] = parts.contains("blocks") ? parts["blocks"] : json::array{};
    day["stops"] = parts.contains("stops") ? parts["stops"] : json::array{};
    out.push_back(std::move(day));
  }
  return succeeded({{"trip", t}, {"days", std::move(out)}, {"shortlist", std::move(shortlist)}});
}

// The caller's groups answer whether a group id is theirs; another group's is "not found".
std::optional<ToolResult> requireOwnGroup(const std::string& group, const RouteCall& call) {
  // nullopt means the group is the caller's and the search may go on; a value is the answer to
  // return instead.
  if (!plainId(group)) return failed("group not found");
  const auto r = call("GET", "/api/groups", "");
  if (!ok(r)) return refused(r);
  // The reply may be a bare array or an object with the rows under "data"; both are read.
  const json::value* list = r.body.is_array() ? &r.body : nullptr;
  json::array rows = list ? list->get_array() : dataOf(r);
  for (const auto& g : rows) {
    const auto* id = g.is_object() ? g.as_object().if_contains("id") : nullptr;
    if (id && id->is_string() && id->get_string() == group) return std::nullopt;
  }
  return failed("group not found");
}

ToolResult searchLibrary(const json::object& args, const RouteCall& call) {
  std::vector<std::pair<std::string, std::string>> q;
  if (args.contains("group_id")) {
    const auto group = text(args, "group_id");
    // Settled before the places route is called, so a group id that is not the caller's gets a
    // clear "not found" from here.
    if (auto refusal = requireOwnGroup(group, call)) return *refusal;
    q.emplace_back("group_id", group);
  }
  if (args.contains("q")) q.emplace_back("q", text(args, "q"));
  if (args.contains("category")) q.emplace_back("category", text(args, "category"));
  // to_number also takes 20.0, which the integer check lets through, and the query then says 20.
  // Without a limit the tool asks for 20, as its description promises.
  q.emplace_back("limit", args.contains("limit") ? std::to_string(args.at("limit").to_number<long long>()) : "20");
  const auto r = call("GET", "/api/places" + query(q), "");
  if (!ok(r)) return refused(r);
  return succeeded({{"places", dataOf(r)}});
}

// The group id travels in the JSON body, not in a path, so plainId is not needed; the route
// decides about the group.
ToolResult addPlace(const json::object& args, const RouteCall& call) {
  json::object body{{"group_id", text(args, "group_id")}, {"name", text(args, "name")},
                    {"lat", args.at("lat")}, {"lng", args.at("lng")}};
  // Optional fields are sent only when given, so the route can tell a missing one from an empty
  // one.
  for (auto key : {"category", "notes"})
    if (args.contains(key)) body[key] = args.at(key);
  const auto r = call("POST", "/api/places", json::serialize(body));
  if (!ok(r)) return refused(r);
  return succeeded({{"place", r.body}});
}

ToolResult addStop(const json::object& args, const RouteCall& call) {
  const auto trip = text(args, "trip_id");
  if (!plainId(trip)) return failed("trip not found");
  // Without a day_number the stop goes on day 1. An explicit 0 is kept, and means the shortlist.
  json::object body{{"place_id", text(args, "place_id")},
                    {"day_number", args.contains("day_number") ? args.at("day_number") : json::value(1)}};
  for (auto key : {"slot_id", "personal_notes"})
    if (args.contains(key)) body[key] = args.at(key);
  // slot_id and place_id are passed on as given, and a refusal by the route comes back with its
  // own message.
  const auto r = call("POST", "/api/trips/" + trip + "/places", json::serialize(body));
  if (!ok(r)) return refused(r);
  return succeeded({{"stop", r.body}});
}

// PUT of one stop with `body`; answers the stop as the route does.
ToolResult changeStop(const json::object& args, json::object body, const RouteCall& call) {
  // Both ids become path segments, so both are checked before anything is sent. The two callers
  // differ only in the body they pass.
  const auto trip = text(args, "trip_id");
  if (!plainId(trip)) return failed("trip not found");
  const auto stop = text(args, "stop_id");
  if (!plainId(stop)) return failed("trip place not found");
  const auto r = call("PUT", "/api/trips/" + trip + "/places/" + stop, json::serialize(body));
  if (!ok(r)) return refused(r);
  return succeeded({{"stop", r.body}});
}

ToolResult moveStop(const json::object& args, const RouteCall& call) {
  // day_number is required by the tool's schema, so at() finds it. The position is left out of the
  // body when not given, and the choice is then the route's.
  json::object body{{"day_number", args.at("day_number")}};
  if (args.contains("order")) body["order"] = args.at("order");
  return changeStop(args, std::move(body), call);
}

ToolResult setStopNote(const json::object& args, const RouteCall& call) {
  // An empty string is a valid value here, as the schema sets no minLength; it is how a note is
  // cleared.
  return changeStop(args, {{"personal_notes", args.at("personal_notes")}}, call);
}

ToolResult listTodos(const json::object& args, const RouteCall& call) {
  const auto trip = text(args, "trip_id");
  if (!plainId(trip)) return failed("trip not found");
  const auto r = call("GET", "/api/trips/" + trip + "/todos", "");
  if (!ok(r)) return refused(r);
  return succeeded({{"todos", dataOf(r)}});
}

ToolResult addTodo(const json::object& args, const RouteCall& call) {
  const auto trip = text(args, "trip_id");
  if (!plainId(trip)) return failed("trip not found");
  // The times are passed on as text. The schema limits only their length, to 64 characters, so
  // their format is for the route to judge.
  json::object body{{"title", args.at("title")}};
  for (auto key : {"due_at", "remind_at", "assignee_ids"})
    if (args.contains(key)) body[key] = args.at(key);
  const auto r = call("POST", "/api/trips/" + trip + "/todos", json::serialize(body));
  if (!ok(r)) return refused(r);
  return succeeded({{"todo", r.body}});
}

ToolResult searchPlaces(const json::object& args, const RouteCall& call) {
  // The tool's argument is called "query", the route's parameter "q".
  std::vector<std::pair<std::string, std::string>> q{{"q", text(args, "query")}};
  // Each coordinate is sent if given, by itself or with the other; serialize writes the number as
  // JSON does.
  for (auto key : {"lat", "lng"})
    if (args.contains(key)) q.emplace_back(key, json::serialize(args.at(key)));
  const auto r = call("GET", "/api/search-place" + query(q), "");
  if (!ok(r)) return refused(r);
  return succeeded({{"places", dataOf(r)}});
}

// The distance table of the trip's planned stops in itinerary order, as the distance-table
// route answers it for those points.
ToolResult tripTransit(const json::object& args, const RouteCall& call) {
  const auto trip = text(args, "trip_id");
  if (!plainId(trip)) return failed("trip not found");
  const auto stops = call("GET", "/api/trips/" + trip + "/places", "");
  if (!ok(stops)) return refused(stops);
  json::array points;
  for (const auto& row : dataOf(stops)) {
    const auto& s = row.as_object();
    const auto lat = s.if_contains("lat"), lng = s.if_contains("lng");
    // Leaves out the shortlist (day 0) and stops without a numeric position, neither of which can
    // be a point on the way.
    if (dayOf(row) == 0 || !lat || !lng || !lat->is_number() || !lng->is_number()) continue;
    // Backup stops are alternatives and not part of the planned way, so they are left out. A stop
    // without this field counts as planned.
    if (s.if_contains("is_backup") && s.at("is_backup") == true) continue;
    // 0,0 is taken as no position set. Both have to be 0, so a stop on the equator with another
    // longitude stays in.
    if (lat->to_number<double>() == 0 && lng->to_number<double>() == 0) continue;
    points.push_back({{"name", s.if_contains("place_name") ? s.at("place_name") : json::value("")},
                      {"lat", *lat},
                      {"lng", *lng}});
  }
  // The points keep the order in which the places route returned the stops. The request is made
  // however few are left, and the route decides what to answer.
  const auto r = call("POST", "/api/distance-matrix", json::serialize(json::object{{"points", points}}));
  if (!ok(r)) return refused(r);
  // The reply's object becomes the structured content as it is, with no wrapping key, unlike in
  // the other tools.
  return succeeded(r.body.as_object());
}

// The order here is the order tools/list shows. A schema may use only the types and limits that
// checkValue knows: another type makes each call that gives the field fail, and another limit is
// shown to clients but not enforced.
std::vector<Tool> makeTools() {
  // One definition shared by every tool that takes a trip, so the description and limits stay the
  // same in all of them.
  const auto tripId = prop("string", "The trip's id (from list_trips).", kId);
  std::vector<Tool> t;
  t.push_back({"list_trips",
               "Lists every trip the user can see, newest first, with its id, title, destination, "
               "dates and group. Call this first to find a trip_id.",
               schema({}, {}), listTrips});
  t.push_back({"get_itinerary",
               "Reads a trip day by day: each day's date, its time blocks and its stops (with "
               "place_name, order and notes), plus the shortlist of ideas not yet on a day. Use the "
               "stop ids it returns with move_stop and set_stop_note.",
               schema({{"trip_id", tripId}}, {"trip_id"}), getItinerary});
  t.push_back({"search_library",
               "Searches the group's shared place library by words in the name, address, city or "
               "notes, and by category. Use it to find a place_id before add_stop; add_place "
               "adds a place that is missing.",
               schema({{"group_id", prop("string", "Only this group's places (the trip's group_id).", kId)},
                       {"q", prop("string", "Words to look for.", {{"maxLength", 200}})},
                       {"category", prop("string", "A category, e.g. restaurant, museum, temple.", {{"maxLength", 100}})},
                       {"limit", prop("integer", "At most this many places (default 20).", {{"minimum", 1}, {"maximum", 100}})}},
                      {}),
               searchLibrary});
  t.push_back({"add_place",
               "Adds a place to a group's library (or returns the one it already holds). Give its "
               "name and position in decimal degrees.",
               schema({{"group_id", prop("string", "The group whose library gets the place.", kId)},
                       {"name", prop("string", "The place's name.", {{"minLength", 1}, {"maxLength", 500}})},
                       {"lat", prop("number", "Latitude in degrees.", {{"minimum", -90}, {"maximum", 90}})},
                       {"lng", prop("number", "Longitude in degrees.", {{"minimum", -180}, {"maximum", 180}})},
                       {"category", prop("string", "A category, e.g. restaurant, museum, temple.", {{"maxLength", 100}})},
                       {"notes", prop("string", "Notes for the group.", {{"maxLength", 5000}})}},
                      {"group_id", "name", "lat", "lng"}),
               addPlace});
  t.push_back({"add_stop",
               "Puts a library place on a day of the trip (day_number 1 is the first day; 0 is the "
               "shortlist). The place must belong to the trip's group.",
               schema({{"trip_id", tripId},
                       {"place_id", prop("string", "The place's id (from search_library or add_place).", kId)},
                       {"day_number", prop("integer", "The day (default 1; 0 = shortlist).", {{"minimum", 0}, {"maximum", 100000}})},
                       {"slot_id", prop("string", "A time block of that trip to put it in.", kId)},
                       {"personal_notes", prop("string", "A note on this visit.", {{"maxLength", 5000}})}},
                      {"trip_id", "place_id"}),
               addStop});
  // day_number is required here, unlike in add_stop, since a move without a target day has no
  // meaning; moveStop reads it with at().
  t.push_back({"move_stop",
               "Moves a stop to another day (0 = shortlist), optionally at a position in that day.",
               schema({{"trip_id", tripId},
                       {"stop_id", prop("string", "The stop's id (from get_itinerary).", kId)},
                       {"day_number", prop("integer", "The day to move it to.", {{"minimum", 0}, {"maximum", 100000}})},
                       {"order", prop("integer", "Its position within the day (0 first).", {{"minimum", 0}, {"maximum", 100000}})}},
                      {"trip_id", "stop_id", "day_number"}),
               moveStop});
  t.push_back({"set_stop_note",
               "Replaces the note of one stop.",
               schema({{"trip_id", tripId},
                       {"stop_id", prop("string", "The stop's id (from get_itinerary).", kId)},
                       {"personal_notes", prop("string", "The new note (empty clears it).", {{"maxLength", 5000}})}},
                      {"trip_id", "stop_id", "personal_notes"}),
               setStopNote});
  t.push_back({"list_todos", "Lists the trip's to-dos with their due and reminder times and who has ticked them off.",
               schema({{"trip_id", tripId}}, {"trip_id"}), listTodos});
  // assignee_ids is the one array argument: its "items" rule is applied to each entry and maxItems
  // caps the list at 50.
  t.push_back({"add_todo",
               "Adds a to-do to the trip. Times are RFC 3339 with an offset, e.g. "
               "2026-05-01T09:00:00+09:00; assignees must be members of the trip.",
               schema({{"trip_id", tripId},
                       {"title", prop("string", "What needs doing.", {{"minLength", 1}, {"maxLength", 500}})},
                       {"due_at", prop("string", "When it is due (RFC 3339).", {{"maxLength", 64}})},
                       {"remind_at", prop("string", "When to send a reminder (RFC 3339).", {{"maxLength", 64}})},
                       {"assignee_ids", json::object{{"type", "array"},
                                                     {"description", "User ids of the people it is for."},
                                                     {"items", json::object{{"type", "string"}, {"maxLength", 64}}},
                                                     {"maxItems", 50}}}},
                      {"trip_id", "title"}),
               addTodo});
  // Reaches the outside search, while search_library reads the group's own places. The
  // descriptions are all an assistant has to choose between the two, so they should keep saying
  // so.
  t.push_back({"search_places",
               "Searches the outside world's places by name or address (not the library), near a "
               "position when one is given. Only for accounts allowed the paid search API.",
               schema({{"query", prop("string", "What to look for.", {{"minLength", 1}, {"maxLength", 200}})},
                       {"lat", prop("number", "Latitude to search near.", {{"minimum", -90}, {"maximum", 90}})},
                       {"lng", prop("number", "Longitude to search near.", {{"minimum", -180}, {"maximum", 180}})}},
                      {"query"}),
               searchPlaces});
  t.push_back({"trip_transit",
               "Distances (and driving times when the server can ask a routing service) between the "
               "trip's planned stops, farthest pairs first. Only for accounts allowed the paid API.",
               schema({{"trip_id", tripId}}, {"trip_id"}), tripTransit});
  return t;
}

}  // namespace

const std::vector<Tool>& tools() {
  // Built once, on the first call, even when several threads arrive together. That call must come
  // after static initialisation, because makeTools uses kId, which another file's static
  // initialiser could find not yet built.
  static const std::vector<Tool> all = makeTools();
  return all;
}

// The pointer stays valid until the program ends, as the table is never changed. Names are matched
// exactly, including case; nullptr means there is no such tool.
const Tool* findTool(std::string_view name) {
  for (const auto& t : tools())
    if (t.name == name) return &t;
  return nullptr;
}

// A success carries the same data twice: as serialized text for clients that read only content,
// and as structuredContent for those that take objects. A failure has just the message, with
// isError set, so it reaches the assistant as a result and not as a protocol error.
json::object toolResultJson(const ToolResult& result) {
  if (result.isError)
    return {{"content", json::array{json::object{{"type", "text"}, {"text", result.message}}}}, {"isError", true}};
  return {{"content", json::array{json::object{{"type", "text"}, {"text", json::serialize(result.structured)}}}},
          {"structuredContent", result.structured},
          {"isError", false}};
}

}  // namespace wl::mcp
