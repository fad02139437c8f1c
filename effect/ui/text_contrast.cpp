#include "effect/ui/text_contrast.h"

#include <cmath>

#include "effect/core/curve_math.h"

namespace tavro {
namespace {

// What ReadableOn aims for, above kMinTextContrast: the host rounds colours to 8 bits, and
// the pixels of small anti-aliased glyphs rarely reach the brush's full colour (measured: an
// 11-pixel label drawn at 4.57 showed 4.53 at best).
constexpr float kTargetContrast = 5.0f;

// An sRGB channel as linear light (IEC 61966-2-1, as WCAG 2 defines relative luminance).
float Linear(float v) {
  v = Clamp01(v);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

DRAWBOT_ColorRGBA Towards(const DRAWBOT_ColorRGBA& from, float to, float t, float alpha) {
  return {Lerp(from.red, to, t), Lerp(from.green, to, t), Lerp(from.blue, to, t), alpha};
}

// The least t in [0, 1] that moves from towards the grey to (0 or 1) far enough to reach the
// target on background; the ratio grows with t along such a move. 1 when even to does not.
float LeastMove(const DRAWBOT_ColorRGBA& from, float to, const DRAWBOT_ColorRGBA& background) {
  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 24; ++i) {
    const float mid = 0.5f * (lo + hi);
    if (ContrastRatio(Towards(from, to, mid, 1.0f), background) >= kTargetContrast) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace

float RelativeLuminance(const DRAWBOT_ColorRGBA& c) {
  return 0.2126f * Linear(c.red) + 0.7152f * Linear(c.green) + 0.0722f * Linear(c.blue);
}

float ContrastRatio(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b) {
  const float la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return la >= lb ? (la + 0.05f) / (lb + 0.05f) : (lb + 0.05f) / (la + 0.05f);
}

DRAWBOT_ColorRGBA ReadableOn(const DRAWBOT_ColorRGBA& text, const DRAWBOT_ColorRGBA& background) {
  if (ContrastRatio(text, background) >= kTargetContrast) return text;
  const DRAWBOT_ColorRGBA black{0, 0, 0, 1}, white{1, 1, 1, 1};
  const bool lighter = RelativeLuminance(text) >= RelativeLuminance(background);
  const float same = lighter ? 1.0f : 0.0f;
  if (ContrastRatio(lighter ? white : black, background) >= kTargetContrast) {
    return Towards(text, same, LeastMove(text, same, background), text.alpha);
  }
  // The other side: from the background itself, where the ratio starts at 1 and grows.
  const float other = 1.0f - same;
  return Towards(background, other, LeastMove(background, other, background), text.alpha);
}

DRAWBOT_ColorRGBA ReadableOn(const DRAWBOT_ColorRGBA& text, const DRAWBOT_ColorRGBA& background,
                             const DRAWBOT_ColorRGBA& other_background) {
  const DRAWBOT_ColorRGBA both = ReadableOn(ReadableOn(text, background), other_background);
  if (ContrastRatio(both, background) >= kTargetContrast) return both;
  // The two backgrounds lie on either side of the colour found: black or white, whichever
  // reads better on the worse of them.
  const DRAWBOT_ColorRGBA black{0, 0, 0, text.alpha}, white{1, 1, 1, text.alpha};
  const auto worst = [&](const DRAWBOT_ColorRGBA& c) {
    return std::fmin(ContrastRatio(c, background), ContrastRatio(c, other_background));
  };
  return worst(black) >= worst(white) ? black : white;
}

}  // namespace tavro
