// Text colours that can be read: the contrast ratio of WCAG 2 (relative luminance of sRGB
// colours, (L1 + 0.05) / (L2 + 0.05) with the lighter first) and the rule the editor draws its
// texts by.
#pragma once

#include "hostapi/pf_drawbot.h"

namespace tavro {

// The ratio WCAG asks of normal text (level AA).
inline constexpr float kMinTextContrast = 4.5f;

// Relative luminance of a colour's red, green and blue (alpha ignored), 0 to 1.
float RelativeLuminance(const DRAWBOT_ColorRGBA& c);
// 1 (the same luminance) to 21 (black and white).
float ContrastRatio(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b);

// text itself where it reads on background, with a ratio a little above kMinTextContrast so
// that the drawn pixels stay above it; otherwise the grey-ward
// colour nearest to it that does, on the same side of the background (lighter or darker) when
// black or white there would read, else on the other side. Alpha is text's.
DRAWBOT_ColorRGBA ReadableOn(const DRAWBOT_ColorRGBA& text, const DRAWBOT_ColorRGBA& background);
// The same for a text that may lie over either of two backgrounds (a plot with and without
// the area under a curve filled).
DRAWBOT_ColorRGBA ReadableOn(const DRAWBOT_ColorRGBA& text, const DRAWBOT_ColorRGBA& background,
                             const DRAWBOT_ColorRGBA& other_background);

}  // namespace tavro
