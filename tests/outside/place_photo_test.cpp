/*
 * Checks the guards around fetching a place photo: the shape of the photo name, the content type
 * handed on, and the errors given before a call is made.
 */
#include <gtest/gtest.h>

#include "outside/place_photo.hpp"

namespace wl::outside {
namespace {

// Both ids must be present, with nothing after the second, so an extra path segment, a query or a
// leading ../ is refused.
TEST(PlacePhoto, OnlyThePlacesApiShapeIsAskedForWithTheKey) {
  const std::pair<const char*, bool> cases[] = {
      {"places/ChIJ_a-1/photos/AbC_-9", true}, {"places//photos/x", false},
      {"places/x/photos/", false},             {"places/x/photos/y/extra", false},
      {"places/x/photos/y?key=1", false},      {"../v1/places/x/photos/y", false},
      {"places/x/reviews/y", false},           {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(isPlacePhotoName(name), ok) << name;
}

// Matching ignores case but returns the type as it was written. SVG is left out because it can
// carry script, and a line break must not reach a header.
TEST(PlacePhoto, OnlyRasterTypesPassThrough) {
  const std::pair<const char*, const char*> cases[] = {
      {"image/jpeg", "image/jpeg"},
      {"IMAGE/PNG", "IMAGE/PNG"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/html", "application/octet-stream"},
      {"image/png\r\nX: y", "application/octet-stream"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(imageType(in), want) << in;
}

TEST(PlacePhoto, CallsNothingWithoutAKeyOrWithAStrangeName) {
  auto noKey = fetchPlacePhoto({"http://127.0.0.1:9", ""}, "places/a/photos/b");
  ASSERT_FALSE(noKey.ok());
  EXPECT_EQ(noKey.error().status, 500);
  EXPECT_EQ(noKey.error().message, "place photo key missing");
  auto strange = fetchPlacePhoto({"http://127.0.0.1:9", "k"}, "places/a/photos/b/../../x");
  ASSERT_FALSE(strange.ok());
  EXPECT_EQ(strange.error().status, 400);
  EXPECT_EQ(strange.error().message, "invalid photo name");
}

}  // namespace
}  // namespace wl::outside
