/*
 * Checks how answers from Google Places and Nominatim become one common PlaceSearchResult. The
 * parsers take the raw answer text, so canned JSON stands in for the services, and most results
 * are compared as serialized JSON, which also fixes the order of the fields. Answers of the wrong
 * shape must throw DecodeError and not pass as an empty result. The helpers for address parts,
 * categories and map links are tested on their own.
 */
#include "outside/place_search.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json_text.hpp"
#include "outside/json_read.hpp"
#include "outside/nominatim.hpp"

namespace wl::outside {
namespace {

// The last comma-separated piece is the country, and the one before it is the city only when there
// are at least three pieces, so "Tokyo, Japan" has no city. Leading digits are dropped from the
// country when the name follows directly, as in 110台灣, but kept before a space, as in "12345
// Paris".
TEST(AddressParts, CountryAndCityFromTheEndOfTheAddress) {
  struct Case {
    std::string address, country, city;
  } cases[] = {
      {"100台灣台北市中正區", "台灣台北市中正區", ""},
      {"Shibuya City, Tokyo, Japan", "Japan", "Tokyo"},
      {"Tokyo, Japan", "Japan", ""},
      {"1-1 Chiyoda,  Chiyoda City , Tokyo 100-0001 ,  Japan ", "Japan", "Tokyo 100-0001"},
      {"No. 7, Section 5, Xinyi Rd, 110台灣台北市信義區", "台灣台北市信義區", "Xinyi Rd"},
      {"Japan", "Japan", ""},
      {"", "", ""},
      {"12345 Paris", "12345 Paris", ""},
  };
  for (const auto& c : cases) {
    const AddressParts p = parseAddressParts(c.address);
    EXPECT_EQ(p.country, c.country) << c.address;
    EXPECT_EQ(p.city, c.city) << c.address;
  }
}

// Types without a mapping are skipped, so "church" decides after "point_of_interest", and
// "attraction" is the fallback when none matches. The way back is not an exact inverse: "temple"
// gives place_of_worship, though "church" leads to it.
TEST(GoogleTypes, FirstMappedTypeDecidesAndCategoriesMapBack) {
  EXPECT_EQ(categoryForGoogleTypes({"point_of_interest", "church"}), "temple");
  EXPECT_EQ(categoryForGoogleTypes({"point_of_interest"}), "attraction");
  EXPECT_EQ(categoryForGoogleTypes({}), "attraction");
  EXPECT_EQ(categoryForGoogleTypes({"lodging", "restaurant"}), "hotel");
  EXPECT_EQ(googleTypeForCategory("hotel"), "lodging");
  EXPECT_EQ(googleTypeForCategory("temple"), "place_of_worship");
  EXPECT_EQ(googleTypeForCategory("cafe"), "cafe");
}

TEST(GoogleAnswer, EveryFieldLandsWhereItBelongsAndEmptyOnesAreLeftOut) {
  const auto places = placesFromGoogleAnswer(R"({"places":[
    {"id":"ChIJ1","displayName":{"text":"Taipei 101","languageCode":"en"},
     "formattedAddress":"Xinyi Rd, Taipei City, Taiwan","location":{"latitude":25.0339639,"longitude":121.5644722},
     "googleMapsUri":"https://maps.google.com/?cid=1","types":["point_of_interest","tourist_attraction"],
     "rating":4.5,"userRatingCount":12000,"regularOpeningHours":{"weekdayDescriptions":["Mon: 9-22","Tue: 9-22"]},
     "internationalPhoneNumber":"+886 2 8101 8800","websiteUri":"https://www.taipei-101.com.tw/",
     "priceLevel":"PRICE_LEVEL_MODERATE"},
    {"displayName":{"text":"Bare"}}]})");
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(serializeJson(toJson(places[0])),
            R"({"name":"Taipei 101","address":"Xinyi Rd, Taipei City, Taiwan","country":"Taiwan","city":"Taipei City",)"
            R"("lat":25.0339639,"lng":121.5644722,"category":"attraction","type":"",)"
            R"("google_maps_url":"https://maps.google.com/?cid=1","rating":4.5,"rating_count":12000,)"
            R"("opening_hours":["Mon: 9-22","Tue: 9-22"],"phone":"+886 2 8101 8800",)"
            R"("website":"https://www.taipei-101.com.tw/","price_level":"PRICE_LEVEL_MODERATE","source":"google",)"
            R"("google_place_id":"ChIJ1"})");
  // Text fields and coordinates are written even when empty or zero, while rating, opening hours,
  // phone, website, price level and place id disappear.
  EXPECT_EQ(serializeJson(toJson(places[1])),
            R"({"name":"Bare","address":"","country":"","city":"","lat":0,"lng":0,"category":"attraction",)"
            R"("type":"","google_maps_url":"","source":"google"})");
  // A missing "places" means no hits. The next test shows that a "places" of the wrong type is an
  // error.
  EXPECT_TRUE(placesFromGoogleAnswer("{}").empty());
}

TEST(GoogleAnswer, GarbageIsADecodingError) {
  for (const char* body : {"<html>error</html>", "[]", R"({"places":{}})", R"({"places":[{"rating":"high"}]})",
                           R"({"places":[{"types":[1]}]})", R"({"places":[{"displayName":"x"}]})", ""}) {
    EXPECT_THROW(placesFromGoogleAnswer(body), json_read::DecodeError) << body;
  }
}

// The name is the display name up to its first comma. The city comes from the town when there is
// one, with the county as a fallback, so the first place gets Xinyi and not Taipei.
TEST(NominatimAnswer, NamesCitiesAndTheMapsLink) {
  const auto places = placesFromNominatimAnswer(R"([
    {"lat":"25.0339","lon":"121.5645","display_name":"Taipei 101, Xinyi Road, Taipei","category":"tourism",
     "type":"attraction","importance":0.5,"address":{"country":"臺灣","town":"Xinyi","county":"Taipei"},
     "extratags":{"contact:phone":"+886 2","contact:website":"https://x.example","opening_hours":"Mo-Su 09:00-22:00"}},
    {"lat":"oops","lon":"","display_name":",Leading comma","address":{"county":"Somewhere"}},
    {"lat":"1.5","lon":"2.5","display_name":"NoComma"}])");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(serializeJson(toJson(places[0])),
            R"({"name":"Taipei 101","address":"Taipei 101, Xinyi Road, Taipei","country":"臺灣","city":"Xinyi",)"
            R"("lat":25.0339,"lng":121.5645,"category":"tourism","type":"attraction",)"
            R"("google_maps_url":"https://www.google.com/maps/search/?api=1&query=Taipei+101&center=25.0339,121.5645&zoom=17",)"
            R"("opening_hours":["Mo-Su 09:00-22:00"],"phone":"+886 2","website":"https://x.example","source":"nominatim"})");
  // Cutting at the first comma would leave nothing here, so the whole display name is kept.
  EXPECT_EQ(places[1].name, ",Leading comma");
  EXPECT_EQ(places[1].city, "Somewhere");
  // Coordinates arrive as strings, and "oops" becomes 0 without failing the whole answer.
  EXPECT_EQ(places[1].lat, 0);
  EXPECT_EQ(places[2].name, "NoComma");
  EXPECT_TRUE(places[2].opening_hours.empty());
  EXPECT_THROW(placesFromNominatimAnswer("<html>rate limited</html>"), json_read::DecodeError);
  // An object in place of the list is a decoding error, even though it is valid JSON.
  EXPECT_THROW(placesFromNominatimAnswer(R"({"error":"x"})"), json_read::DecodeError);
}

// A space becomes + and the ampersand %26, so the name can't start a new query parameter. The
// coordinates are passed as text and appear in the link as given.
TEST(MapsLink, NameIsFormEncoded) {
  EXPECT_EQ(mapsSearchLink("台北 101&co", "1", "2"),
            "https://www.google.com/maps/search/?api=1&query=%E5%8F%B0%E5%8C%97+101%26co&center=1,2&zoom=17");
}

}  // namespace
}  // namespace wl::outside
