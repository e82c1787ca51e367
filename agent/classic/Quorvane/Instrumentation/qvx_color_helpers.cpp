/*
 * Builds platform colours from hex text and number lists, reads them back as lists, and derives
 * blended, adjusted and contrasting colours from those readings. The lists hold red, green and
 * blue on a 0..255 scale, or hue in degrees with saturation and brightness in percent, and end
 * with an alpha that is not rescaled. Reading cuts the channels to whole numbers, so each pass
 * through a list can lose a fraction; the HSB transforms and the blend modes both work that way.
 * Luminance and contrast bypass the lists and use the colour's unrounded components, and the label
 * score rests on them. Colour arguments are dereferenced without a test and must not be null.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_color_helpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qvx {

using platform::UIColor;

namespace {

// Symbols of the Unicode symbol classes in ASCII, which the hex scan skips before the number.
bool isAsciiSymbol(char c) {
  return c == '+' || c == '<' || c == '=' || c == '>' || c == '|' || c == '~' || c == '$' ||
         c == '^' || c == '`';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An unsigned 32-bit hex number: leading symbols skipped, an optional "0X", saturating; none
// without a digit.
std::optional<uint32_t> scanHexInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isAsciiSymbol(text[i])) ++i;
  // The prefix is skipped only if a hex digit follows it. A bare "0X" is therefore read as the
  // digit 0 and gives the number 0, not a missing number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
      hexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  uint64_t value = 0;
  bool digits = false;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
    digits = true;
    // Capping at every step keeps the 64-bit product from overflowing however long the text is:
    // "123456789" ends as 0xFFFFFFFF.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(hexDigit(text[i])), 0xFFFFFFFFu);
  }
  if (!digits) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Cuts toward zero, so 127.5 becomes 127. NaN and out-of-range values are handled first because
// casting them to an integer is undefined. The result is not limited to a channel's range: a
// component of 1.5 gives 382.
int32_t truncated(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// An element of a list read as a single-precision float; 0 when missing.
float element(const std::vector<double>& list, std::size_t index) {
  return index < list.size() ? static_cast<float>(list[index]) : 0.0f;
}

}  // namespace

std::string UIColorQVX::convertHEXString(const std::string& text) {
  // The length is taken after the caller has dropped each '#', so "#1AF" arrives here as three
  // characters and is expanded.
  if (text.size() != 3) return text;
  std::string out;
  for (char c : text) {
    // Two characters and the terminating zero.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%c%c", c, c);
    out += pair;
  }
  return out;
}

ColorPtr UIColorQVX::qvx_colorWithHexString(const std::string& hex) {
  return qvx_colorWithHexString(hex, 1.0);
}

// Strips '#' wherever it occurs, expands the short form and splits the number into bytes: "#1af"
// becomes "11AAFF", so red 17, green 170, blue 255. Text without a leading number gives null.
// Alpha comes from the argument alone; with eight digits the top byte is ignored, so "FF112233"
// has the colour of "112233".
ColorPtr UIColorQVX::qvx_colorWithHexString(const std::string& hex, double alpha) {
  std::string text;
  for (char c : hex) {
    if (c != '#') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const auto number = scanHexInt(convertHEXString(text));
  if (!number) return nullptr;
  const float red = static_cast<float>((*number >> 16) & 0xFF) / 255.0f;
  const float green = static_cast<float>((*number >> 8) & 0xFF) / 255.0f;
  const float blue = static_cast<float>(*number & 0xFF) / 255.0f;
  return UIColor::colorWithRed(red, green, blue, alpha);
}

// Needs at least four entries, otherwise null; further ones are ignored. Alpha is passed on as it
// is, not divided by 255.
ColorPtr UIColorQVX::qvx_colorWithRGBA(const std::vector<double>& rgba) {
  if (rgba.size() < 4) return nullptr;
  return UIColor::colorWithRed(element(rgba, 0) / 255.0f, element(rgba, 1) / 255.0f,
                               element(rgba, 2) / 255.0f, element(rgba, 3));
}

ColorPtr UIColorQVX::qvx_colorWithRGB(const std::vector<double>& rgb) {
  auto list = rgb;
  // Appending 1 makes a three-entry list opaque. A list that already has a fourth entry keeps that
  // as its alpha, and one with two entries is still too short and gives null.
  list.push_back(1);
  return qvx_colorWithRGBA(list);
}

// Hue is divided by 360 and the two percentages by 100 to reach the 0..1 scale: {180, 50, 100, 1}
// becomes 0.5, 0.5, 1 and alpha 1.
ColorPtr UIColorQVX::qvx_colorWithHSBA(const std::vector<double>& hsba) {
  if (hsba.size() < 4) return nullptr;
  return UIColor::colorWithHue(element(hsba, 0) / 360.0f, element(hsba, 1) / 100.0f,
                               element(hsba, 2) / 100.0f, element(hsba, 3));
}

ColorPtr UIColorQVX::qvx_colorWithHSB(const std::vector<double>& hsb) {
  auto list = hsb;
  list.push_back(1);
  return qvx_colorWithHSBA(list);
}

ColorPtr UIColorQVX::colorWithR(double r, double g, double b, double a) {
  return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, a);
}

ColorPtr UIColorQVX::colorWithLuminance(double luminance, double a, double b) {
  return UIColor::colorWithHue(std::atan(b / a), std::sqrt(a * a + b * b), luminance, 1.0);
}

// Picks white or black to stand out against the colour. The figure compared is one minus the
// weighted brightness, so it grows with darkness: black gives 1 and, with a threshold of 0.5,
// white is returned.
ColorPtr UIColorQVX::contrastLumaColor(const ColorPtr& color, double threshold) {
  const auto& c = color->cgColorComponents();
  double luma = 0;
  const auto weighted = [](double r, double g, double b) {
    return 1 - (static_cast<double>(0.2126f) * r + static_cast<double>(0.7152f) * g +
                static_cast<double>(0.0722f) * b);
  };
  // Four components are read as RGB with alpha, two as grey with alpha. Other layouts leave the
  // figure at 0, which gives black for a positive threshold.
  if (c.size() == 4) {
    luma = weighted(c[0], c[1], c[2]);
  } else if (c.size() == 2) {
    luma = weighted(c[0], c[0], c[0]);
  }
  return luma >= threshold ? UIColor::whiteColor() : UIColor::blackColor();
}

ColorPtr UIColorQVX::blendingColorsWithAlphaCompositing(const ColorPtr& first,
                                                        const ColorPtr& second) {
  double r1 = 0, g1 = 0, b1 = 0, a1 = 0, r2 = 0, g2 = 0, b2 = 0, a2 = 0;
  first->getRed(&r1, &g1, &b1, &a1);
  second->getRed(&r2, &g2, &b2, &a2);
  const double ao = a1 + a2 * (1 - a1);
  // Guards the division by ao in mix().
  if (ao == 0) return UIColor::colorWithRed(0, 0, 0, 0);
  // Weights each colour by its share of the coverage and divides by the total to undo that
  // weighting. Half-transparent red over opaque white has ao = 1, red 1, and green and blue 0.5.
  const auto mix = [&](double c1, double c2) { return (c1 * a1 + c2 * a2 * (1 - a1)) / ao; };
  return UIColor::colorWithRed(mix(r1, r2), mix(g1, g2), mix(b1, b2), ao);
}

float UIColorQVX::colorBlendModeMultiply(float b, float s) { return b * s; }
float UIColorQVX::colorBlendModeScreen(float b, float s) { return b + s - b * s; }
float UIColorQVX::colorBlendModeOverlay(float b, float s) {
  // Dark backdrops are multiplied and light ones screened. With s = 0.5, b = 0.25 gives 0.25 and b
  // = 0.75 gives 0.75.
  return 2 * b <= 1 ? 2 * b * s : colorBlendModeScreen(s, 2 * b - 1);
}
float UIColorQVX::colorBlendModeSoftlight(float b, float s) {
  // A source of 0.5 leaves the backdrop unchanged; lower values darken it and higher ones lighten
  // it.
  if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
  // The two curves meet at b = 0.25, where both give 0.5, so there is no jump between them.
  const float d = b > 0.25f ? std::sqrt(b) : ((16 * b - 12) * b + 4) * b;
  return b + (2 * s - 1) * (d - b);
}
// Overlay with the roles swapped: here the source decides between multiplying and screening.
float UIColorQVX::colorBlendModeHardlight(float b, float s) { return colorBlendModeOverlay(s, b); }
float UIColorQVX::colorBlendModeDifference(float b, float s) { return std::fabs(b - s); }
float UIColorQVX::colorBlendModeExclusion(float b, float s) { return b + s - 2 * b * s; }

// Blends channel by channel and weights the outcome by both alphas. With two opaque colours the
// formula reduces to the blended value; with a fully transparent source it gives the backdrop, and
// the other way round. The returned colour is opaque whatever the input alphas were.
ColorPtr UIColorQVX::colorBlend(int mode, const ColorPtr& backdrop, const ColorPtr& source) {
  using Blend = float (*)(float, float);
  // The position in this table is the mode number. The blendingColorsWith... functions pass these
  // numbers as literals, so reordering the entries would change what they do.
  static constexpr Blend kModes[] = {&colorBlendModeMultiply,  &colorBlendModeScreen,
                                     &colorBlendModeOverlay,   &colorBlendModeSoftlight,
                                     &colorBlendModeHardlight, &colorBlendModeDifference,
                                     &colorBlendModeExclusion};
  const float ab = static_cast<float>(getAlpha(backdrop));
  const float as = static_cast<float>(getAlpha(source));
  const float ao = as + ab * (1 - as);
  const auto back = qvx_getRGBAArray(backdrop);
  const auto src = qvx_getRGBAArray(source);
  float out[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const float cb = static_cast<float>(back[i]) / 255.0f;
    const float cs = static_cast<float>(src[i]) / 255.0f;
    // An unknown mode counts as a blended value of 0 rather than indexing outside the table.
    const float blended = mode >= 0 && mode < 7 ? kModes[mode](cb, cs) : 0.0f;
    out[i] = ao != 0 ? (ab * cb + as * cs - as * ab * (cb + cs - blended)) / ao : blended;
  }
  return UIColor::colorWithRed(out[0], out[1], out[2], 1.0);
}

ColorPtr UIColorQVX::blendingColorsWithMultiply(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(0, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithScreen(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(1, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithOverlay(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(2, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithSoftlight(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(3, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithHardlight(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(4, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithDifference(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(5, b, s);
}
ColorPtr UIColorQVX::blendingColorsWithExclusion(const ColorPtr& b, const ColorPtr& s) {
  return colorBlend(6, b, s);
}

std::vector<double> UIColorQVX::qvx_getRGBAArray(const ColorPtr& color) {
  double r = 0, g = 0, b = 0, a = 0;
  color->getRed(&r, &g, &b, &a);
  return {static_cast<double>(truncated(r * 255.0)), static_cast<double>(truncated(g * 255.0)),
          static_cast<double>(truncated(b * 255.0)), a};
}

std::vector<double> UIColorQVX::qvx_getHSBAArray(const ColorPtr& color) {
  double h = 0, s = 0, b = 0, a = 0;
  color->getHue(&h, &s, &b, &a);
  return {static_cast<double>(truncated(h * 360.0)), static_cast<double>(truncated(s * 100.0)),
          static_cast<double>(truncated(b * 100.0)), a};
}

// Alpha is dropped and fractions are cut, not rounded: components 1, 0.5, 0 give "#FF7F00".
std::string UIColorQVX::qvx_getHexString(const ColorPtr& color) {
  const auto rgba = qvx_getRGBAArray(color);
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(rgba[0]),
                static_cast<unsigned>(rgba[1]), static_cast<unsigned>(rgba[2]));
  return text;
}

// These getters use the list scales, so red is 0..255 and hue is in degrees, while alpha stays as
// the colour reports it. Each call converts the whole colour again; read the array once when
// several parts are needed.
double UIColorQVX::getRed(const ColorPtr& c) { return element(qvx_getRGBAArray(c), 0); }
double UIColorQVX::getGreen(const ColorPtr& c) { return element(qvx_getRGBAArray(c), 1); }
double UIColorQVX::getBlue(const ColorPtr& c) { return element(qvx_getRGBAArray(c), 2); }
double UIColorQVX::getAlpha(const ColorPtr& c) { return element(qvx_getRGBAArray(c), 3); }
double UIColorQVX::getHue(const ColorPtr& c) { return element(qvx_getHSBAArray(c), 0); }
double UIColorQVX::getSaturation(const ColorPtr& c) { return element(qvx_getHSBAArray(c), 1); }
double UIColorQVX::getBrightness(const ColorPtr& c) { return element(qvx_getHSBAArray(c), 2); }

// Undoes the sRGB gamma curve: 0.5 becomes about 0.214. Small and negative components take the
// linear branch, so pow() never gets a negative base.
double UIColorQVX::adjustForLuminance(double component) {
  return component < 0.03928 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}

double UIColorQVX::getLuminance(const ColorPtr& color) {
  const platform::CIColor c = color->ciColor();
  // The weights add up to 1, so white has luminance 1 and black 0.
  return 0.2126 * adjustForLuminance(c.red) + 0.7152 * adjustForLuminance(c.green) +
         0.0722 * adjustForLuminance(c.blue);
}

// The brighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
// the divisor above zero for black: white against black gives 1.05 / 0.05 = 21, and equal colours
// give 1.
double UIColorQVX::contrastRatioWithColor(const ColorPtr& color, const ColorPtr& other) {
  const float l1 = static_cast<float>(getLuminance(color));
  const float l2 = static_cast<float>(getLuminance(other));
  const double high = std::max(l1, l2);
  const double low = std::min(l1, l2);
  return (high + 0.05) / (low + 0.05);
}

// The amount is in percentage points, not relative: 40 with an amount of 20 becomes 60. The clamp
// holds the result within 0..100, which also lets desaturateColor() simply pass a negative amount.
ColorPtr UIColorQVX::saturateColor(const ColorPtr& color, double amount) {
  auto hsba = qvx_getHSBAArray(color);
  hsba[1] = std::clamp(hsba[1] + amount, 0.0, 100.0);
  return qvx_colorWithHSBA(hsba);
}
ColorPtr UIColorQVX::desaturateColor(const ColorPtr& color, double amount) {
  return saturateColor(color, -amount);
}
ColorPtr UIColorQVX::lightenColor(const ColorPtr& color, double amount) {
  auto hsba = qvx_getHSBAArray(color);
  hsba[2] = std::clamp(hsba[2] + amount, 0.0, 100.0);
  return qvx_colorWithHSBA(hsba);
}
ColorPtr UIColorQVX::darkenColor(const ColorPtr& color, double amount) {
  return lightenColor(color, -amount);
}
ColorPtr UIColorQVX::spinColor(const ColorPtr& color, double amount) {
  auto hsba = qvx_getHSBAArray(color);
  // fmod keeps the sign of its first argument, hence the correction below: hue 350 plus 20 gives
  // 10, and hue 10 minus 40 gives -30, then 330.
  float hue = std::fmod(static_cast<float>(hsba[0] + amount), 360.0f);
  if (hue < 0) hue += 360.0f;
  hsba[0] = hue;
  return qvx_colorWithHSBA(hsba);
}
ColorPtr UIColorQVX::greyscaleColor(const ColorPtr& color) {
  // Taking off the full 100 points brings any saturation down to 0; brightness stays at its
  // whole-percent reading.
  return desaturateColor(color, 100);
}

// Takes the better contrast of the text against white and against black, as the label's real
// background is not consulted. Dividing by 21, the highest possible ratio, gives 1 for pure black
// or white text. The cell title inference uses this as its contrast term.
double UILabelQVX::qvx_contrastRatio(const platform::UILabel& label) {
  const auto text = label.textColor();
  if (!text) return 0;
  const float white = static_cast<float>(
      UIColorQVX::contrastRatioWithColor(text, UIColor::whiteColor()));
  const float black = static_cast<float>(
      UIColorQVX::contrastRatioWithColor(text, UIColor::blackColor()));
  return static_cast<double>(std::max(white, black) / 21.0f);
}

}  // namespace qvx
