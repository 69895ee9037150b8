#include <boost/json.hpp>

#include "api_outside/outside_fixture.hpp"
#include "mediasign/mediasign.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class PlacePhotoApi : public OutsideApi {
 protected:
  // Each call makes a new group for the owner and posts with the owner's token, so who may see the
  // place follows from the owner passed in. The metadata is sent as given, which lets tests store
  // malformed names.
  std::string placeWith(const json::object& metadata, const TestUser& owner) {
    const std::string group = server().createGroup(owner.id);
    const auto res = call("POST", "/api/places",
                          json::serialize(json::object{{"group_id", group}, {"name", "p"}, {"metadata", metadata}}),
                          owner.token);
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }
  void photoAnswers() {
    places.answer(kPlacesPhotoMedia, 200, R"({"name":"x","photoUri":")" + places.baseUrl() + R"(/image/abc.jpg"})");
    places.answer(kImage, 200, "\xFF\xD8\xFF-jpeg-bytes", {}, "image/jpeg");
  }
};

TEST_P(PlacePhotoApi, StreamsTheImageWithADayOfBrowserCache) {
  const std::string id = placeWith({{"google_photo_name", "places/P1/photos/F1"}}, sharer);
  photoAnswers();
  const auto res = get("/api/places/" + id + "/photo");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "\xFF\xD8\xFF-jpeg-bytes");
  EXPECT_EQ(res.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(res.header("Cache-Control"), "public, max-age=86400");
  const auto seen = places.seen(kPlacesPhotoMedia);
  ASSERT_EQ(seen.size(), 1u);
  // The stored name becomes the path after /v1/. With skipHttpRedirect=true Google answers with
  // JSON holding the URI instead of redirecting to the image.
  EXPECT_EQ(seen[0].target, "/v1/places/P1/photos/F1/media?maxWidthPx=400&skipHttpRedirect=true");
  EXPECT_EQ(seen[0].header("X-Goog-Api-Key"), "test-key");
  EXPECT_EQ(places.seen(kImage)[0].header("X-Goog-Api-Key"), "") << "the key stays with Google's API host";
}

TEST_P(PlacePhotoApi, TheImageCannotRunScriptOnOurOrigin) {
  const std::string id = placeWith({{"google_photo_name", "places/P1/photos/F1"}}, sharer);
  places.answer(kPlacesPhotoMedia, 200, R"({"name":"x","photoUri":")" + places.baseUrl() + R"(/image/abc.jpg"})");
  struct Case {
    std::string upstreamType, servedType;
  };
  // The body is the same SVG markup in each case, so the declared type alone decides. An image
  // type that can carry script, or a type that is no image, is served as application/octet-stream.
  const Case cases[] = {
      {"image/webp", "image/webp"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/html; charset=utf-8", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upstreamType);
    places.answer(kImage, 200, "<svg onload=alert(1)>", {}, c.upstreamType);
    const auto res = get("/api/places/" + id + "/photo");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("Content-Type"), c.servedType);
    // Keeps the browser from guessing a type of its own from the markup, which would undo the
    // octet-stream label.
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.header("Content-Security-Policy"), "default-src 'none'; sandbox");
  }
}

TEST_P(PlacePhotoApi, OtherGroupsPlaceIsMissingUnlessTheUrlIsSigned) {
  const std::string id = placeWith({{"google_photo_name", "places/P1/photos/F1"}}, member);
  photoAnswers();
  const std::string path = "/api/places/" + id + "/photo";
  EXPECT_EQ(get(path).json(), json::value(errorBody("place not found", 404)));
  // Access is decided before the upstream call, so a refused reader costs no Google request.
  EXPECT_EQ(places.calls(kPlacesPhotoMedia), 0u);
  // The signature covers the path without its query and lasts 60 seconds. With it the same user,
  // still outside the group, gets the photo.
  const std::string st = mediasign::Sign(server().cfg().MediaURLSecret, path, std::chrono::seconds(60));
  EXPECT_EQ(get(path + "?st=" + st).status, 200);
  EXPECT_EQ(get("/api/places/" + id + "x/photo").status, 404);
}

TEST_P(PlacePhotoApi, FailuresNameTheirStep) {
  const std::string noName = placeWith({{"other", 1}}, sharer);
  // A name that is not a string is treated like a missing one.
  const std::string numberName = placeWith({{"google_photo_name", 5}}, sharer);
  const std::string id = placeWith({{"google_photo_name", "places/P1/photos/F1"}}, sharer);
  const std::string photo = "/api/places/" + id + "/photo";
  EXPECT_EQ(get("/api/places/" + noName + "/photo").json(), json::value(errorBody("place photo not found", 404)));
  EXPECT_EQ(get("/api/places/" + numberName + "/photo").json(), json::value(errorBody("place photo not found", 404)));

  struct Case {
    int status;
    std::string body;
    // The upstream body is quoted up to 512 bytes. In the first case the JSON is 52 bytes and 600
    // spaces follow, 652 in all, so the message keeps the JSON and 512 - 52 = 460 spaces.
    std::string message;
  } cases[] = {
      {403, R"({"error":{"code":403,"message":"API key not valid"}})" + std::string(600, ' '),
       R"(google photo returned 403: {"error":{"code":403,"message":"API key not valid"}})" + std::string(512 - 52, ' ')},
      {200, "<html>", "failed to decode place photo response"},
      {200, R"({"photoUri":""})", "google photo returned empty URI"},
  };
  for (const auto& c : cases) {
    places.answer(kPlacesPhotoMedia, c.status, c.body);
    EXPECT_EQ(get(photo).json(), json::value(errorBody(c.message, 502))) << c.body;
  }
  // From here the first step succeeds, so the errors come from fetching the image and say "proxied
  // photo".
  places.answer(kPlacesPhotoMedia, 200, R"({"photoUri":")" + places.baseUrl() + R"(/image/abc.jpg"})");
  places.answer(kImage, 404, "gone");
  EXPECT_EQ(get(photo).json(), json::value(errorBody("proxied photo returned 404: gone", 502)));
  places.answer(kPlacesPhotoMedia, 200, R"({"photoUri":"http://127.0.0.1:9/closed.jpg"})");
  EXPECT_EQ(get(photo).json(), json::value(errorBody("failed to fetch proxied photo", 502)));

  // Kept to the end, because the key stays cleared for the rest of the test and the cases above
  // need it.
  clearKey();
  EXPECT_EQ(get(photo).json(), json::value(errorBody("place photo key missing", 500)));
  // The key is still missing here, yet the answer is the token's refusal: that check comes before
  // the one for the key.
  EXPECT_EQ(call("GET", photo, "", server().createUserWithToken("sharer", "mcp")).json().at("code"), "MCP_FORBIDDEN");
}

// The request to Google carries the server's key, so only a photo name of the Places API's own
// shape is sent; anything that could point the keyed request elsewhere on that host is not.
TEST_P(PlacePhotoApi, OnlyPlacesApiPhotoNamesAreFetched) {
  photoAnswers();
  // One name has the accepted shape, places/ID/photos/ID with letters, digits, - and _ in the IDs.
  // The others each break it: dot segments, an empty ID, extra or missing segments, a query or
  // fragment, an escaped slash, a space, a trailing newline, a backslash or a non-ASCII letter.
  const std::pair<std::string, int> cases[] = {
      {"places/ChIJ-abc_9/photos/AUc7-x_Y", 200},
      {"places/P1/photos/F1/../../../places:searchText", 400},
      {"places/../photos/F1", 400},
      {"places/P1/photos/..", 400},
      {"places/P1/photos/F1?key=x", 400},
      {"places/P1/photos/F1#x", 400},
      {"places/P1/photos/F1%2F..%2Fx", 400},
      {"places/P1/photos/F 1", 400},
      {"places/P1/photos/F1\n", 400},
      {"places/P1/photos/F1\\x", 400},
      {"places/P1/photos/Fé", 400},
      {"places/P1/photos/F1/", 400},
      {"places/P1/photos/F1/media", 400},
      {"places/P1/photos/", 400},
      {"places//photos/F1", 400},
      {"/places/P1/photos/F1", 400},
      {"places/P1/reviews/F1", 400},
      {"places/P1/photos/F1/photos/F2", 400},
      {"v1/places:searchText", 400},
  };
  std::size_t fetched = 0;
  for (const auto& [name, status] : cases) {
    const std::string id = placeWith({{"google_photo_name", name}}, sharer);
    const auto res = get("/api/places/" + id + "/photo");
    if (status == 200) {
      EXPECT_EQ(res.status, 200) << name << ": " << res.body;
      ++fetched;
    } else {
      EXPECT_EQ(res.json(), json::value(errorBody("invalid photo name", 400))) << name;
    }
    // Compared after each name, so a refused one that still reached Google would fail at once. The
    // count rises to 1 with the first name and must stay there.
    EXPECT_EQ(places.calls(kPlacesPhotoMedia), fetched) << name;
  }
  // Two of the names aim at places:searchText; that endpoint must not have been called.
  EXPECT_EQ(places.calls(kPlacesText), 0u);
}

INSTANTIATE_TEST_SUITE_P(Db, PlacePhotoApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
