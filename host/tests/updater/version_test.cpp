/*
 * Checks parse_version and compare_versions against semantic-version rules, with build metadata
 * taking part in the order: it ranks after the core and prerelease, so "1.0.4+99" stays below
 * "1.0.5". Numeric build identifiers compare as numbers, and an absent build sorts first.
 */
#include <gtest/gtest.h>

#include "updater/version.h"

namespace falavia::updater {
namespace {

TEST(VersionOrder, Table) {
  // Each pair: older < newer.
  const char* ordered[][2] = {
      {"1.0.5", "1.0.6"},
      {"1.0.9", "1.0.10"},
      {"1.9.0", "1.10.0"},
      {"1.0.5", "2.0.0"},
      {"1.0.5-beta", "1.0.5"},
      {"1.0.5-alpha", "1.0.5-beta"},
      {"1.0.5-alpha", "1.0.5-alpha.1"},
      {"1.0.5-alpha.2", "1.0.5-alpha.10"},
      {"1.0.5-alpha.9", "1.0.5-alpha.beta"},
      {"1.0.5-rc.1", "1.0.5"},
      {"1.0.5", "1.0.5+1"},
      {"1.0.5+1", "1.0.5+2"},
      {"1.0.5+2", "1.0.5+10"},
      {"1.0.5+build", "1.0.5+build.1"},
      {"1.0.4+99", "1.0.5"},
  };
  for (const auto& [a, b] : ordered) {
    auto va = parse_version(a), vb = parse_version(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    // Each pair is checked in both directions, so the comparison must be antisymmetric as well as
    // ordered.
    EXPECT_LT(compare_versions(*va, *vb), 0) << a << " < " << b;
    EXPECT_GT(compare_versions(*vb, *va), 0) << b << " > " << a;
  }
  EXPECT_EQ(compare_versions(*parse_version("1.0.5+1"), *parse_version("1.0.5+1")), 0);
}

TEST(VersionParse, RejectsWhatIsNotASemanticVersion) {
  for (const char* bad : {"", "1", "1.0", "1.0.5.1", "01.0.5", "1.0.05", "1.0.5-", "1.0.5-01", "1.0.5+",
                          "1.0.5-be..ta", "1.0.5-b$", "v1.0.5", " 1.0.5", "1.0.x"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
  EXPECT_TRUE(parse_version("1.0.5+001").has_value());  // build identifiers may have leading zeros
  // strip_v drops every leading v, not just one.
  EXPECT_EQ(strip_v("vv1.0.6"), "1.0.6");
}

}  // namespace
}  // namespace falavia::updater
