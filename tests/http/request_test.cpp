/*
 * Exercises requests, bodies and responses without a running server. A test fills a Request by
 * hand with a target, headers or a body, reads it back through the accessors, and expects bad
 * input to surface as an HttpError whose status and message are both compared. Bodies come either
 * from a string assigned to req.body or from a BodyBuilder, whose finish() yields a Body that may
 * live in a file, so JSON parsing is covered for both kinds of storage. Several inputs are sized
 * from kMaxJsonDepth, kJsonBodyLimit and kMemoryBodyBytes, so those cases move with the constants.
 */
#include "http/request.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "http/http_error.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"

namespace wl::http {
namespace {

TEST(Request, QueryIsDecodedFormStyle) {
  Request req;
  req.target = "/api/places?q=caf%C3%A9+bar&empty=&flag&page=2&q=second&bad=%zz";
  EXPECT_EQ(req.query("q"), "caf\xc3\xa9 bar");  // a malformed escape elsewhere spoils nothing
  EXPECT_EQ(req.query("bad"), "%zz");

  req = Request();
  req.target = "/api/places?q=caf%C3%A9+bar&empty=&flag&page=2&q=second&amp=a%26b";
  EXPECT_EQ(req.query("q"), "caf\xc3\xa9 bar");  // first value wins
  EXPECT_EQ(req.query("empty"), "");
  EXPECT_EQ(req.query("flag"), "");
  EXPECT_EQ(req.query("amp"), "a&b");
  EXPECT_EQ(req.query("missing"), std::nullopt);
  EXPECT_EQ(req.queryOr("missing", "20"), "20");
  EXPECT_EQ(req.queryOr("page", "1"), "2");
}

TEST(Request, QueryEndsWhereTheFragmentBegins) {
  struct Case {
    std::string target, name;
    std::optional<std::string> want;
  };
  // Whatever follows the first '#' must not affect the result: "/a?x=1#y=2" has only x, so y is
  // nullopt, and the broken escapes behind '#' leave the value before it unchanged.
  const Case cases[] = {
      {"/a?lim=0a#x", "lim", "0a"},
      {"/a?a=0#%", "a", "0"},
      {"/a?a=0#fC%A3%\277", "a", "0"},
      {"/a?x#%", "x", ""},
      {"/a?x=1&y=2#%z", "y", "2"},
      {"/a?x=1#y=2", "y", std::nullopt},
  };
  for (const auto& c : cases) {
    Request req;
    req.target = c.target;
    EXPECT_EQ(req.query(c.name), c.want) << c.target;
  }
}

TEST(Request, HeadersAndCookies) {
  Request req;
  req.headers = {{"content-type", "application/json"},
                 {"Cookie", "theme=dark; wandeloom_session=\"abc.def\"; x=1"},
                 {"cookie", "late=yes"}};
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("X-Missing"), "");
  // The quotes around the value are stripped. Cookies are looked up across both Cookie headers,
  // since "late" stands only in the second.
  EXPECT_EQ(req.cookie("wandeloom_session"), "abc.def");
  EXPECT_EQ(req.cookie("x"), "1");
  EXPECT_EQ(req.cookie("late"), "yes");
  // The name must match as a whole: "them" is just a prefix of "theme". An absent cookie gives an
  // empty string.
  EXPECT_EQ(req.cookie("them"), "");
}

TEST(Request, JsonBodyFailuresAre400WithTheCallersMessage) {
  Request req;
  req.body = R"({"b":1,"a":[true]})";
  auto obj = req.jsonObject();
  EXPECT_EQ(boost::json::serialize(obj), R"({"b":1,"a":[true]})");  // key order kept

  // In turn: nothing at all, an unfinished object, valid JSON that is not an object, and a literal
  // cut short. jsonObject() reports them alike, with the caller's message.
  for (std::string body : {"", "{", "[1,2]", "nul"}) {
    req.body = body;
    try {
      req.jsonObject("invalid trip body");
      ADD_FAILURE() << body;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(e.message, "invalid trip body");
    }
  }
  req.body = "[1,2]";
  EXPECT_TRUE(req.json().is_array());
}

TEST(Request, TextHoldingNulIsRefusedInBodiesAndQueries) {
  Request req;
  // The escapes are valid JSON, so the caller's message does not apply and the NUL check answers
  // with its own. The cases put the NUL in a value, in a key, deep inside nested containers and in
  // a top-level array.
  for (std::string body : {R"({"name":"a\u0000b"})", R"({"na\u0000me":"x"})", R"({"m":{"k":["ok","\u0000"]}})",
                           R"(["\u0000"])"}) {
    req.body = body;
    try {
      req.json("invalid place body");
      ADD_FAILURE() << body;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 400) << body;
      EXPECT_EQ(e.message, "text must not contain NUL characters") << body;
    }
  }
  // An escaped backslash before "u0000" is six characters of text, not a NUL.
  req.body = R"({"name":"a\\u0000b"})";
  EXPECT_EQ(req.jsonObject().at("name").as_string(), "a\\u0000b");
  // A raw NUL byte is no valid JSON at all.
  const char raw[] = "{\"name\":\"a\0b\"}";
  // The explicit length keeps the embedded NUL and drops only the terminator. Built from the
  // pointer alone, the string would end after the "a" and fail merely for being truncated.
  req.body = std::string(raw, sizeof raw - 1);
  EXPECT_THROW(req.json(), HttpError);

  req.target = "/api/places?q=a%00b&page=2";
  EXPECT_EQ(req.query("page"), "2");  // only the value read is judged
  try {
    req.queryOr("q");
    ADD_FAILURE() << "a NUL in a query parameter was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.message, "text must not contain NUL characters");
  }
}

TEST(Request, JsonBodiesAreBoundedInDepthAndMemory) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Request req;
  // A depth equal to the limit is accepted and one more is refused. json() is called without a
  // message here, so the refusal carries the default one.
  req.body = nested(static_cast<int>(kMaxJsonDepth));
  EXPECT_TRUE(req.json().is_array());
  req.body = nested(static_cast<int>(kMaxJsonDepth) + 1);
  try {
    req.json();
    ADD_FAILURE() << "nesting past the limit was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.message, "invalid request body");
  }

  // A 1 MiB body of the most memory-hungry shape still fits the bound...
  std::string zeros = "[0";
  while (zeros.size() < kJsonBodyLimit - 2) zeros += ",0";
  zeros += "]";
  req.body = zeros;
  // An array of n zeros takes 2n + 1 characters: "[0,0]" has 5, and (5 - 1) / 2 = 2 elements.
  EXPECT_EQ(req.json().as_array().size(), (zeros.size() - 1) / 2);

  // ...while a tree that would outgrow it is refused partway, with 413.
  JsonBodyError error;
  auto v = parseJsonBody(Body(zeros), error, 1 << 20);
  EXPECT_EQ(error, JsonBodyError::TooLarge);
  EXPECT_TRUE(v.is_null());
  // An 84 MB array in a file (an import-sized body) stops at the default bound.
  BodyBuilder big("", kMemoryBodyBytes + 1);
  big.append("[", 1);
  // Drops the brackets and adds a comma, so that 80 copies closed by "0]" make one valid array.
  std::string piece = zeros.substr(1, zeros.size() - 2) + ",";
  for (int i = 0; i < 80; ++i) big.append(piece.data(), piece.size());
  big.append("0]", 2);
  req.body = big.finish();
  try {
    req.json();
    ADD_FAILURE() << "an 84 MB array was parsed whole";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 413);
    EXPECT_EQ(e.message, "request entity too large");
  }
}

TEST(Request, JsonBodyInAFileIsParsedInPieces) {
  std::string text = R"({"title":")" + std::string(2 << 20, 't') + R"(","days":[1,2]})";
  BodyBuilder b("", text.size());
  b.append(text.data(), text.size());
  Request req;
  req.body = b.finish();
  // Fatal on purpose: with the body in memory, the checks below would say nothing about files.
  ASSERT_FALSE(req.body.inMemory());
  auto obj = req.jsonObject();
  EXPECT_EQ(obj.at("title").as_string().size(), 2u << 20);
  EXPECT_EQ(boost::json::serialize(obj.at("days")), "[1,2]");
  // The value may be changed freely once parsed: the bound applies to parsing only.
  obj["more"] = boost::json::array(1u << 20);
  EXPECT_EQ(obj.at("more").as_array().size(), 1u << 20);
}

TEST(Body, LargeBodyGoesToAFileInTheGivenDirectoryEvenBeforeItExists) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. The two levels
  // below it do not exist yet and are left for the builder to create.
  std::string tmpl = (fs::temp_directory_path() / "wl-body-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = fs::path(tmpl) / "data" / "new";
  std::string text(kMemoryBodyBytes + 10, 'q');
  BodyBuilder b(dir.string(), 0);  // length unknown: starts in memory, moves to the file
  b.append(text.data(), 100);
  // Takes the total from 100 bytes to past kMemoryBodyBytes, so the bytes already held in memory
  // must be carried over in front of these.
  b.append(text.data() + 100, text.size() - 100);
  Body body = b.finish();
  EXPECT_FALSE(body.inMemory());
  EXPECT_EQ(body.size(), text.size());
  EXPECT_THROW(body.text(), std::logic_error);
  std::string back(text.size(), '\0');
  // Asking for 5 bytes more than there are gives a short count, not an error.
  EXPECT_EQ(body.readAt(0, back.data(), back.size() + 5), text.size());
  EXPECT_EQ(back, text);
  // For an unlinked file Linux appends " (deleted)" to the link's target. That changes only the
  // last component, so the parent directory can still be compared.
  auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(body.fd()));
  EXPECT_EQ(target.parent_path(), dir);
  EXPECT_TRUE(fs::is_empty(dir));  // unlinked from the start
  fs::remove_all(tmpl);
}

TEST(Response, ErrorBodyLeavesOutAnEmptyCode) {
  EXPECT_EQ(Response::error(404, "trip not found", "TRIP_NOT_FOUND").body,
            R"({"error":"trip not found","code":"TRIP_NOT_FOUND"})");
  EXPECT_EQ(Response::error(400, "bad", "").body, R"({"error":"bad"})");
  Response r = Response::json(201, boost::json::object{{"z", 1}, {"a", 2}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"z":1,"a":2})");
  // json() has already set this header, so setHeader must replace it whatever the case of its
  // name; adding a second one would make the size 2.
  r.setHeader("content-type", "text/plain");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].second, "text/plain");
}

}  // namespace
}  // namespace wl::http
