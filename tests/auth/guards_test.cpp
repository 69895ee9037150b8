/*
 * Runs the three route guards on hand-built identities and checks the exact refusal or the pass.
 * The table pairs a guard with a caller and the expected outcome; run() turns the caller into a
 * request, calls the guard and reduces the response to status, error and code. No server or
 * database takes part, because the guards decide from the request's identity alone.
 */
#include "auth/guards.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http/router.hpp"

namespace wl::auth {
namespace {

struct Caller {
  std::string role;
  bool paid = false;
  std::string deviceKind;
};

struct Outcome {
  int status;
  std::string error;
  std::string code;
};

Outcome run(const http::Middleware& guard, const Caller& c) {
  http::Request req;
  req.method = "GET";
  req.identity.userRole = c.role;
  req.identity.allowPaidAPI = c.paid;
  req.identity.deviceKind = c.deviceKind;
  const auto res = guard(req, [](http::Request&) { return http::Response::noContent(); });
  // Return before parsing: a 204 has no body, and parsing empty text as JSON would throw.
  if (res.status == 204) return {204, "", ""};
  const auto body = boost::json::parse(res.body).as_object();
  EXPECT_EQ(body.size(), 2u);
  return {res.status, std::string(body.at("error").as_string()), std::string(body.at("code").as_string())};
}

// The three escaped bytes are the UTF-8 form of an em dash. The text is compared byte for byte, so
// a plain hyphen would fail.
const std::string kPaidMessage = "this feature uses a paid API \xE2\x80\x94 ask your backend admin to enable it";

TEST(Guards, AnswerTheirFixedBodiesOrPass) {
  struct Case {
    const char* name;
    http::Middleware guard;
    Caller caller;
    Outcome want;
  };
  // For the paid guard the flag matters just for members: admin and sharer pass with it off, and
  // guest is refused with it on. The device guard ignores the role, so even an admin is refused
  // when the device kind is "mcp".
  const Case cases[] = {
      {"admin passes admin guard", adminOnly(), {"admin", false, ""}, {204, "", ""}},
      {"sharer refused by admin guard", adminOnly(), {"sharer", false, ""}, {403, "admin only", "FORBIDDEN"}},
      {"no identity refused by admin guard", adminOnly(), {"", false, ""}, {403, "admin only", "FORBIDDEN"}},
      {"Admin spelt differently refused", adminOnly(), {"Admin", false, ""}, {403, "admin only", "FORBIDDEN"}},
      {"admin passes paid guard", paidApiOnly(), {"admin", false, ""}, {204, "", ""}},
      {"sharer passes paid guard", paidApiOnly(), {"sharer", false, ""}, {204, "", ""}},
      {"member with paid api passes", paidApiOnly(), {"member", true, ""}, {204, "", ""}},
      {"member without paid api refused", paidApiOnly(), {"member", false, ""}, {403, kPaidMessage, "PAID_API_FORBIDDEN"}},
      {"unknown role with flag refused", paidApiOnly(), {"guest", true, ""}, {403, kPaidMessage, "PAID_API_FORBIDDEN"}},
      {"mcp device refused", humanDeviceOnly(), {"admin", true, "mcp"}, {403, "AI connections cannot access this resource", "MCP_FORBIDDEN"}},
      {"user device passes", humanDeviceOnly(), {"member", false, "user"}, {204, "", ""}},
      {"no device kind passes", humanDeviceOnly(), {"", false, ""}, {204, "", ""}},
  };
  for (const auto& c : cases) {
    const Outcome got = run(c.guard, c.caller);
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.error, c.want.error) << c.name;
    EXPECT_EQ(got.code, c.want.code) << c.name;
  }
}

}  // namespace
}  // namespace wl::auth
