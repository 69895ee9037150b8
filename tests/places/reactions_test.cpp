// Ratings of places, called directly as any entry point calls them.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "places/reactions.hpp"

namespace wl::test {
namespace {

// Adds nothing to the base fixture; the subclass gives these tests a suite name of their own to
// instantiate per backend.
class ReactionsTest : public LibraryTest {};

TEST_P(ReactionsTest, ARatingReplacesTheCallersEarlierOneAndStaysInTheGroup) {
  const Caller ann = user("ann@x"), bob = user("bob@x"), eve = user("eve@x");
  // Ann and bob share the group that owns the place; eve is in no group at all.
  const std::string placeId = place(group({ann, bob}), "Tower").id;
  ASSERT_TRUE(places::ratePlace(db(), ann, placeId, 3).ok());
  ASSERT_TRUE(places::ratePlace(db(), ann, placeId, 5).ok());
  ASSERT_TRUE(places::ratePlace(db(), bob, placeId, 1).ok());
  auto all = places::placeReactions(db(), bob, placeId);
  ASSERT_TRUE(all.ok()) << all.error().cause;
  // Three ratings were given but two rows remain, as ann's 5 took the place of her 3.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].user_id, ann.userId);
  EXPECT_EQ((*all)[0].rating, 5);

  ASSERT_TRUE(places::withdrawRating(db(), ann, placeId).ok());
  EXPECT_EQ(places::placeReactions(db(), ann, placeId)->size(), 1u);

  struct Case {
    const char* name;
    Error got;
    const char* message;
  };
  // The calls run while the array is built, after ann's withdrawal; the loop only compares
  // messages. With no rating, eve hears "place not found" and ann "invalid body", so access is
  // checked before the rating.
  const Case cases[] = {
      {"outsider rates", places::ratePlace(db(), eve, placeId, 4).error(), "place not found"},
      {"outsider with no rating", places::ratePlace(db(), eve, placeId, std::nullopt).error(), "place not found"},
      {"outsider reads", places::placeReactions(db(), eve, placeId).error(), "place not found"},
      {"outsider withdraws", places::withdrawRating(db(), eve, placeId).error(), "place not found"},
      {"member with no rating", places::ratePlace(db(), ann, placeId, std::nullopt).error(), "invalid body"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.message, c.message) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Backends, ReactionsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::test
