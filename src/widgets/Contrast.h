#pragma once

#include <QColor>

// Contrast of text against its background as the web's accessibility
// guidelines measure it: (L1 + 0.05) / (L2 + 0.05) of the relative
// luminances, from 1 (same) to 21 (black on white).
double RelativeLuminance(const QColor& c);
double ContrastRatio(const QColor& a, const QColor& b);

// The colour of the same hue and saturation, lighter on a dark background or
// darker on a light one, just enough to reach `ratio` (4.5 for normal text).
QColor ReadableOn(const QColor& text, const QColor& background, double ratio = 4.5);
