#pragma once

// Colour arithmetic of the classic core: relative luminance and contrast (WCAG 2.x), the contrast
// score of a label's text, and a colour toolkit of constructors, component getters, transforms
// and blend modes. Pure functions; any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"

namespace qvx {

using ColorPtr = std::shared_ptr<platform::UIColor>;

// The colour category on UIColor.
struct UIColorQVX {
  // ---- constructors ----
  static ColorPtr qvx_colorWithHexString(const std::string& hex);
  static ColorPtr qvx_colorWithHexString(const std::string& hex, double alpha);
  // A three-character text doubled character by character ("ABC" -> "AABBCC"); others unchanged.
  static std::string convertHEXString(const std::string& text);
  static ColorPtr qvx_colorWithRGB(const std::vector<double>& rgb);
  static ColorPtr qvx_colorWithRGBA(const std::vector<double>& rgba);
  static ColorPtr qvx_colorWithHSB(const std::vector<double>& hsb);
  static ColorPtr qvx_colorWithHSBA(const std::vector<double>& hsba);
  static ColorPtr colorWithR(double r, double g, double b, double a);
  static ColorPtr colorWithLuminance(double luminance, double a, double b);
  static ColorPtr contrastLumaColor(const ColorPtr& color, double threshold);
  // The first colour over the second; two fully transparent colours give (0, 0, 0, 0).
  static ColorPtr blendingColorsWithAlphaCompositing(const ColorPtr& first, const ColorPtr& second);
  // Modes 0..6: multiply, screen, overlay, soft light, hard light, difference, exclusion.
  static ColorPtr colorBlend(int mode, const ColorPtr& backdrop, const ColorPtr& source);
  static ColorPtr blendingColorsWithMultiply(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithScreen(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithOverlay(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithSoftlight(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithHardlight(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithDifference(const ColorPtr& b, const ColorPtr& s);
  static ColorPtr blendingColorsWithExclusion(const ColorPtr& b, const ColorPtr& s);
  static float colorBlendModeMultiply(float b, float s);
  static float colorBlendModeScreen(float b, float s);
  static float colorBlendModeOverlay(float b, float s);
  static float colorBlendModeSoftlight(float b, float s);
  static float colorBlendModeHardlight(float b, float s);
  static float colorBlendModeDifference(float b, float s);
  static float colorBlendModeExclusion(float b, float s);

  // ---- readings of one colour ----
  // [R, G, B] as whole 0..255 (truncated), then the alpha.
  static std::vector<double> qvx_getRGBAArray(const ColorPtr& color);
  // [H (0..360), S, B (0..100)] truncated, then the alpha.
  static std::vector<double> qvx_getHSBAArray(const ColorPtr& color);
  static std::string qvx_getHexString(const ColorPtr& color);
  static double getRed(const ColorPtr& color);
  static double getGreen(const ColorPtr& color);
  static double getBlue(const ColorPtr& color);
  static double getAlpha(const ColorPtr& color);
  static double getHue(const ColorPtr& color);
  static double getSaturation(const ColorPtr& color);
  static double getBrightness(const ColorPtr& color);
  static double getLuminance(const ColorPtr& color);
  static double adjustForLuminance(double component);
  static double contrastRatioWithColor(const ColorPtr& color, const ColorPtr& other);

  // ---- transforms (through the HSBA list) ----
  static ColorPtr saturateColor(const ColorPtr& color, double amount);
  static ColorPtr desaturateColor(const ColorPtr& color, double amount);
  static ColorPtr lightenColor(const ColorPtr& color, double amount);
  static ColorPtr darkenColor(const ColorPtr& color, double amount);
  static ColorPtr spinColor(const ColorPtr& color, double amount);
  static ColorPtr greyscaleColor(const ColorPtr& color);
};

// The label category: the legibility score of the text colour (about 0.2 to 1; 0 without one).
struct UILabelQVX {
  static double qvx_contrastRatio(const platform::UILabel& label);
};

}  // namespace qvx
