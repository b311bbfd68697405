/*
 * Tests the zoom helpers: stepping between fixed factors, turning the desktop's text resolution
 * into a starting factor, parsing stored text, and keeping the factor in a data folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/zoom.h"

namespace {
namespace app = falavia::app;
namespace fs = std::filesystem;

TEST(Zoom, StepsWalkFromHalfToDoubleAndStopAtTheEnds) {
  struct Case {
    double from, in, out;
  };
  // Factors outside the range snap to the ends, so 0.3 goes to 0.5 and 3.0 goes to 2.0. The value
  // 1.2500001 counts as the 1.25 step, so zooming out goes to 1.1, not back to 1.25.
  const Case cases[] = {
      {1.0, 1.1, 0.9},   {0.5, 0.67, 0.5},  {2.0, 2.0, 1.75},
      {1.15, 1.25, 1.1},  // a desktop factor between steps goes to its neighbours
      {0.3, 0.5, 0.5},   {3.0, 2.0, 2.0},  {1.2500001, 1.5, 1.1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(app::zoom_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(app::zoom_out(c.from), c.out) << c.from;
  }
}

TEST(Zoom, TheDesktopsTextScalingIsTheStartingZoom) {
  EXPECT_DOUBLE_EQ(app::desktop_zoom(96), 1.0);
  // The factor is the resolution over 96, so 120/96 = 1.25. At 400 the ratio is about 4.17 and at
  // 24 it is 0.25, which are clamped to 2.0 and 0.5.
  EXPECT_DOUBLE_EQ(app::desktop_zoom(120), 1.25);
  EXPECT_DOUBLE_EQ(app::desktop_zoom(0), 1.0);  // no resolution set
  EXPECT_DOUBLE_EQ(app::desktop_zoom(-1), 1.0);
  EXPECT_DOUBLE_EQ(app::desktop_zoom(400), 2.0);
  EXPECT_DOUBLE_EQ(app::desktop_zoom(24), 0.5);
}

TEST(Zoom, StoredTextIsReadAsAClampedFactorOrNotAtAll) {
  EXPECT_EQ(app::parse_zoom("1.25\n"), 1.25);
  EXPECT_EQ(app::parse_zoom(" 0.8 "), 0.8);
  // Positive values out of range are clamped, but zero, negatives, non-finite text and trailing
  // characters give no factor.
  EXPECT_EQ(app::parse_zoom("9"), 2.0);
  EXPECT_EQ(app::parse_zoom("0.1"), 0.5);
  for (const char* bad : {"", "abc", "1.5x", "0", "-1", "nan", "inf"}) EXPECT_EQ(app::parse_zoom(bad), std::nullopt) << bad;
}

TEST(Zoom, TheLearnersZoomSurvivesInItsFolderUntilForgotten) {
  // A folder named by process id keeps parallel runs apart. Removing it first means the test
  // starts with no stored zoom.
  const fs::path dir = fs::temp_directory_path() / ("falavia-zoom-" + std::to_string(::getpid())) / "data";
  fs::remove_all(dir.parent_path());
  EXPECT_EQ(app::stored_zoom(dir), std::nullopt);
  ASSERT_TRUE(app::store_zoom(dir, 1.5));  // makes the folder
  EXPECT_EQ(app::stored_zoom(dir), 1.5);
  ASSERT_TRUE(app::store_zoom(dir, 0.67));
  EXPECT_EQ(app::stored_zoom(dir), 0.67);
  EXPECT_FALSE(fs::exists(dir / "zoom.tmp"));
  app::forget_zoom(dir);
  EXPECT_EQ(app::stored_zoom(dir), std::nullopt);
  std::ofstream(dir / app::kZoomFile) << "garbage";
  EXPECT_EQ(app::stored_zoom(dir), std::nullopt);
  fs::remove_all(dir.parent_path());
}

}  // namespace
