/*
 * Checks the colour helpers by turning their results into arrays: red, green and blue from 0 to
 * 255, then alpha from 0 to 1. Colours are built from hex texts, number lists or platform
 * factories, then measured, changed or blended. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Instrumentation/qvx_color_helpers.h"

namespace qvx::testing {
namespace {

using platform::UIColor;
using C = UIColorQVX;

// An empty vector stands for a null colour, so a table row can expect a failed parse.
std::vector<double> rgba(const ColorPtr& color) {
  return color ? C::qvx_getRGBAArray(color) : std::vector<double>{};
}

TEST(ColorHelpersTest, HexTextsAndLists) {
  // Five digits split from the right: 12345 gives 1, 23 and 45. Of eight digits the last six give
  // the colour, so FF0000FF is blue with alpha 1.
  const struct {
    const char* text;
    std::vector<double> expected;  // empty: no colour
  } rows[] = {{"#fff", {255, 255, 255, 1}},  {"FFF", {255, 255, 255, 1}},
              {"#FFFFFF", {255, 255, 255, 1}}, {"#FF0000", {255, 0, 0, 1}},
              {"#0x00FF00", {0, 255, 0, 1}},  {"12345", {1, 0x23, 0x45, 1}},
              {"FF0000FF", {0, 0, 255, 1}},   {"XYZ", {}},
              {"", {}}};
  for (const auto& row : rows) {
    EXPECT_EQ(rgba(C::qvx_colorWithHexString(row.text)), row.expected) << row.text;
  }
  EXPECT_EQ(C::convertHEXString("ABC"), "AABBCC");
  EXPECT_EQ(C::qvx_getHexString(UIColor::whiteColor()), "#FFFFFF");
  // 0.5 * 255 = 127.5 is cut to 127, hence 7F; rounding up would give 80.
  EXPECT_EQ(C::qvx_getHexString(UIColor::colorWithRed(0.5, 0, 1, 1)), "#7F00FF");
  EXPECT_EQ(C::qvx_colorWithRGBA({10, 20, 30}), nullptr);
  EXPECT_EQ(rgba(C::qvx_colorWithRGB({10, 20, 30})), (std::vector<double>{10, 20, 30, 1}));
  EXPECT_EQ(rgba(C::qvx_colorWithRGB({10, 20, 30, 0.5})), (std::vector<double>{10, 20, 30, 0.5}));
  EXPECT_EQ(C::qvx_colorWithHSBA({10, 20, 30}), nullptr);
  EXPECT_EQ(rgba(C::colorWithR(255, 0, 0, 0.25)), (std::vector<double>{255, 0, 0, 0.25}));
}

TEST(ColorHelpersTest, LuminanceContrastAndLabelScores) {
  const auto white = UIColor::whiteColor();
  const auto black = UIColor::blackColor();
  EXPECT_DOUBLE_EQ(C::getLuminance(white), 1.0);
  EXPECT_DOUBLE_EQ(C::getLuminance(black), 0.0);
  EXPECT_NEAR(C::contrastRatioWithColor(white, black), 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(C::contrastRatioWithColor(white, white), 1.0);

  const auto label = platform::UILabel::make(std::string("Milk"));
  EXPECT_DOUBLE_EQ(UILabelQVX::qvx_contrastRatio(*label), 1.0);  // black by default
  label->setTextColor(white);
  EXPECT_DOUBLE_EQ(UILabelQVX::qvx_contrastRatio(*label), 1.0);
  // The linear luminance of this grey is about 0.214, so its contrast with black is 0.264 / 0.05 =
  // 5.28, and 5.28 / 21 is about 0.251.
  label->setTextColor(UIColor::colorWithRed(0.5, 0.5, 0.5, 1));
  EXPECT_NEAR(UILabelQVX::qvx_contrastRatio(*label), 0.251, 0.001);
  label->setTextColor(nullptr);
  EXPECT_EQ(UILabelQVX::qvx_contrastRatio(*label), 0.0);

  // The second argument is a luma threshold: a colour below it gets white, one above it black.
  EXPECT_EQ(rgba(C::contrastLumaColor(black, 0.5)), rgba(white));
  EXPECT_EQ(rgba(C::contrastLumaColor(UIColor::colorWithWhite(0.9, 1), 0.5)), rgba(black));
  EXPECT_EQ(rgba(C::contrastLumaColor(UIColor::colorWithRed(0, 0, 1, 1), 0.9)), rgba(white));
}

TEST(ColorHelpersTest, TransformsAndBlends) {
  const auto base = C::qvx_colorWithHSBA({10, 80, 60, 1});
  // Results stay within 0 to 100: 80 + 30 gives 100, and 80 - 100 gives 0.
  EXPECT_EQ(C::getSaturation(C::saturateColor(base, 30)), 100);
  const auto grey = C::desaturateColor(base, 100);
  EXPECT_EQ(C::getSaturation(grey), 0);
  EXPECT_EQ(C::getBrightness(grey), C::getBrightness(base));
  EXPECT_EQ(C::getHue(C::spinColor(base, -40)), 330);  // wraps round below 0
  EXPECT_EQ(C::getHue(C::spinColor(base, 350)), 0);
  EXPECT_EQ(C::getBrightness(C::darkenColor(base, 100)), 0);

  const auto red = UIColor::colorWithRed(1, 0, 0, 1);
  EXPECT_EQ(rgba(C::blendingColorsWithMultiply(UIColor::whiteColor(), red)),
            (std::vector<double>{255, 0, 0, 1}));
  EXPECT_EQ(rgba(C::blendingColorsWithDifference(red, red)), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(rgba(C::colorBlend(9, red, red)), (std::vector<double>{0, 0, 0, 1}));  // no mode: 0
  // Two clear colours leave a total alpha of 0; zeros are expected, not the NaN of a division by
  // it.
  const auto clear = UIColor::colorWithRed(1, 1, 1, 0);
  EXPECT_EQ(rgba(C::blendingColorsWithAlphaCompositing(clear, clear)),
            (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(rgba(C::blendingColorsWithAlphaCompositing(red, UIColor::whiteColor())),
            (std::vector<double>{255, 0, 0, 1}));
}

}  // namespace
}  // namespace qvx::testing
