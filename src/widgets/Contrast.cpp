/*
 * Measures contrast from linearised colour channels and shifts a text colour's lightness until it
 * reads well enough.
 */
#include "widgets/Contrast.h"

#include <cmath>

double RelativeLuminance(const QColor& c)
{
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& text, const QColor& background, double ratio)
{
  if (ContrastRatio(text, background) >= ratio)
    return text;
  // Near a luminance of 0.18 black and white contrast about equally with the background, roughly
  // 4.6 to 1; below it, lightening has more room.
  const bool lighten = RelativeLuminance(background) < 0.18;
  const QColor hsl = text.toHsl();
  const int hue = hsl.hslHue();
  const int saturation = hsl.hslSaturation();
  for (int l = hsl.lightness(); l >= 0 && l <= 255; l += lighten ? 1 : -1) {
    const QColor c = QColor::fromHsl(hue, saturation, l).toRgb();
    if (ContrastRatio(c, background) >= ratio)
      return c;
  }
  // Reached only when no lightness in that direction meets the ratio.
  return lighten ? QColor(Qt::white) : QColor(Qt::black);
}
