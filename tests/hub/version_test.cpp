/*
 * Checks version comparison and clean-up with tables of plain strings.
 */
#include "hub/version.hpp"

#include <gtest/gtest.h>

namespace wl::hub::version {
namespace {

// Parts compare as numbers, so 10 beats 9, and missing parts count as zero, so 1.2 equals 1.2.0.
// If either side does not parse, including a part too large for 64 bits, the answer is false.
TEST(Version, IsNewerComparesPartsFromTheLeft) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.3", true},   {"1.9.3", "1.10.0", false}, {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},     {"v2.0.0", "1.9", true},    {" v0.5.0 ", "0.4.1", true},
      {"0.4.1", "0.4.1", false},   {"1.2.1", "1.2", true},     {"+1.0", "0.9", true},
      {"0.5.0-beta", "0.4.1", false}, {"dev", "0.1", false},   {"0.5", "dev", false},
      {"", "0.1", false},          {"1..2", "1.0", false},     {"vv2", "1", false},
      {"1.x", "1.0", false},       {"99999999999999999999", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Version, NormalizeTrimsAndDropsOneLeadingV) {
  EXPECT_EQ(Normalize("  v1.2.3\n"), "1.2.3");
  // Only one "v" goes, which is why "vv2" above does not parse.
  EXPECT_EQ(Normalize("vv1"), "v1");
  EXPECT_EQ(Normalize("1.0"), "1.0");
}

}  // namespace
}  // namespace wl::hub::version
