// Fitting paths into their elements: the tight box with the curves' extremes, the uniform scale
// less the stroke, centred.

#include <gtest/gtest.h>

#include "ui/path_fit.hpp"

namespace kiv::desktop::ui {
namespace {

PathBox box_of(std::string_view text) {
  return tight_box(*parse_path(text));
}

TEST(PathFit, TheTightBoxTakesCurveExtremesNotControlPoints) {
  struct Case {
    const char* path;
    PathBox box;
  };
  const Case cases[] = {
      {"M 10 10 L 110 10 L 60 70 Z", {10, 10, 110, 70}},
      // A quarter circle as two quadratic segments: its control points lie outside, its box is 45 by 45.
      {"M 50 5 Q 68.6396 5 81.8198 18.1802 Q 95 31.3604 95 50", {50, 5, 95, 50}},
      // The curve bulges to y 5 (half way to its control point at y 0).
      {"M 0 10 Q 10 0 20 10", {0, 5, 20, 10}},
      {"M 3 4", {3, 4, 3, 4}},
  };
  for (const auto& c : cases) {
    PathBox b = box_of(c.path);
    EXPECT_DOUBLE_EQ(b.left, c.box.left) << c.path;
    EXPECT_DOUBLE_EQ(b.top, c.box.top) << c.path;
    EXPECT_DOUBLE_EQ(b.right, c.box.right) << c.path;
    EXPECT_DOUBLE_EQ(b.bottom, c.box.bottom) << c.path;
  }
}

TEST(PathFit, ScalesByTheSmallerRatioLessTheStrokeAndCentres) {
  struct Case {
    const char* path;
    double width, height, stroke;
    double scale;
  };
  const Case cases[] = {
      // The emblem's glyph: a 100 by 60 box in 120 by 130 with a 1.5 stroke.
      {"M 10 10 L 110 10 L 60 70 Z", 120, 130, 1.5, 1.185},
      // The spinner's arc in 18 by 18 with a 5 stroke: a thicker stroke draws the arc smaller.
      {"M 50 5 Q 68.6396 5 81.8198 18.1802 Q 95 31.3604 95 50", 18, 18, 5, 13.0 / 45},
      {"M 50 5 Q 68.6396 5 81.8198 18.1802 Q 95 31.3604 95 50", 18, 18, 2, 16.0 / 45},
      // The logo's triangle: 20 by 12 in 32 by 32 with 0.8.
      {"M 6 4 L 26 4 L 16 16 Z", 32, 32, 0.8, 31.2 / 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto path = *parse_path(c.path);
    PathBox before = tight_box(path);
    PathBox after = tight_box(fit_path(path, c.width, c.height, c.stroke));
    EXPECT_NEAR(after.width() / before.width(), c.scale, 1e-9);
    EXPECT_NEAR((after.left + after.right) / 2, c.width / 2, 1e-9);
    EXPECT_NEAR((after.top + after.bottom) / 2, c.height / 2, 1e-9);
  }
}

TEST(PathFit, EachArcOfTheHaloFillsTheSquareOnItsOwn) {
  // A short arc near the top edge, fitted alone into 376 by 376 with a 2 stroke, spans the width.
  auto path = *parse_path("M 322.13 54.45 Q 363.86148 89.47296 380.69525 141.2753");
  PathBox fitted = tight_box(fit_path(path, 376, 376, 2));
  EXPECT_NEAR(std::max(fitted.width(), fitted.height()), 374, 1e-9);
}

TEST(PathFit, OnlyTheAbsoluteCommandsItDrawsAreRead) {
  for (const char* bad :
       {"m 1 2", "L 1 2", "M 1", "M 1 2 Q 3 4", "M 1 2 C 1 2 3 4 5 6", "M 1 x", "M nan 2"}) {
    EXPECT_FALSE(parse_path(bad)) << bad;
  }
  using K = PathCommand::Kind;
  EXPECT_EQ(*parse_path("M 1,2 L 3 4Z"),
            (std::vector<PathCommand>{{K::move, {}, {1, 2}}, {K::line, {}, {3, 4}}, {K::close}}));
}

}  // namespace
}  // namespace kiv::desktop::ui
