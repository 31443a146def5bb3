#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace rillo::update {
namespace {

TEST(Semver, CompareReadsThreeNumberedParts) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  };
  const Row rows[] = {
      {"0.3.8", "0.3.8", 0},
      {"0.3.9", "0.3.8", 1},
      {"0.3.8", "0.4.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1}, // numbers, not text
      {"v1.2", "1.2.0", 0},
      {" v1.2.3 ", "1.2.3", 0},
      {"1.2.3.9", "1.2.3", 0},     // parts after the third are ignored
      {"1.2.3-beta", "1.2.0", 0},  // a suffix makes its part 0
      {"1.2.3-beta", "1.2.1", -1}, // ...so it is older than 1.2.1
      {"V1.0.0", "0.0.0", 0},      // an upper-case V is not dropped
      {"V9.0.0", "0.0.1", -1},
      {"vv1.0.0", "0.0.0", 0}, // only one v is dropped
      {"", "0.0.0", 0},
      {"+1.-2.3", "1.0.0", -1},                 // signs belong to the number: 1.-2.3
      {"99999999999999999999.0.0", "0.0.0", 0}, // out of range counts 0
      {"2", "1.9.9", 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Compare(row.a, row.b), row.want) << row.a << " vs " << row.b;
    EXPECT_EQ(Compare(row.b, row.a), -row.want) << row.b << " vs " << row.a;
  }
}

TEST(Semver, NewerAndBelowMinimum) {
  EXPECT_TRUE(isNewer("0.3.9", "0.3.8"));
  EXPECT_FALSE(isNewer("0.3.8", "0.3.8"));
  EXPECT_FALSE(isNewer("V1.0.0", "0.3.8"));
  EXPECT_TRUE(isBelowMinimum("0.3.8", "0.3.9"));
  EXPECT_FALSE(isBelowMinimum("0.3.8", "0.3.8"));
  EXPECT_FALSE(isBelowMinimum("0.3.8", ""));
  EXPECT_FALSE(isBelowMinimum("0.3.8", "0.3.7"));
}

} // namespace
} // namespace rillo::update
