#include "host/pixels/transfer_modes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tavro::host::pixels {
namespace {

// The separable blend functions B(Cb, Cs) of the W3C Compositing and Blending recommendation
// (level 1, section 5.3), on straight colours, lane by lane. "Add" is colour addition,
// clamped at 1 at 8 and 16 bits only. Nothing else clamps: at 32 bits colours outside 0 .. 1
// go through the same formulas. (The working vector is D4 at 32 bits alone.)
struct Multiply {
  template <class V>
  static V B(V cb, V cs) {
    return cb * cs;
  }
};
struct Screen {
  template <class V>
  static V B(V cb, V cs) {
    return cb + cs - cb * cs;
  }
};
struct HardLight {
  template <class V>
  static V B(V cb, V cs) {
    return IfAtMost(cs, 0.5, cb * (cs + cs), Screen::B(cb, cs + cs - 1));
  }
};
struct Overlay {
  template <class V>
  static V B(V cb, V cs) {
    return HardLight::B(cs, cb);
  }
};
struct SoftLight {
  template <class V>
  static V B(V cb, V cs) {
    const V d = IfAtMost(cb, 0.25, ((16 * cb - 12) * cb + 4) * cb, Sqrt(cb));
    return IfAtMost(cs, 0.5, cb - (1 - (cs + cs)) * cb * (1 - cb), cb + (cs + cs - 1) * (d - cb));
  }
};
struct Darken {
  template <class V>
  static V B(V cb, V cs) {
    return Min(cb, cs);
  }
};
struct Lighten {
  template <class V>
  static V B(V cb, V cs) {
    return Max(cb, cs);
  }
};
struct Difference {
  template <class V>
  static V B(V cb, V cs) {
    return Abs(cb - cs);
  }
};
// At 32 bits light adds up, as a float world is there to let it: two glows above 1 that
// overlap come out brighter than either, not held at 1.
struct Add {
  template <class V>
  static V B(V cb, V cs) {
    if constexpr (std::is_same_v<V, D4>) {
      return cb + cs;
    } else {
      return Min(cb + cs, cb * 0 + 1);
    }
  }
};

// Each mode as premultiplied result from the premultiplied source s (alpha as) and the
// straight backdrop b (alpha ab). db is the backdrop premultiplied.

// Porter-Duff source over. An opaque source pixel is the result.
struct Over {
  static constexpr bool kOpaqueReplaces = true;
  template <class V, class W>
  static V Apply(V s, W as, V b, W ab) {
    const V db = b * AlphaColour(W{1}, ab);
    return s + db * (1 - as);
  }
};

// Porter-Duff destination over: the source shows only where the backdrop is not opaque.
struct Behind {
  static constexpr bool kOpaqueReplaces = false;
  template <class V, class W>
  static V Apply(V s, W, V b, W ab) {
    const V db = b * AlphaColour(W{1}, ab);
    return db + s * (1 - ab);
  }
};

// The premultiplied sum of colour and alpha, each clamped at 1; at 32 bits the colour is not
// clamped (as "Add"), alpha still is.
struct AlphaAdd {
  static constexpr bool kOpaqueReplaces = false;
  template <class V, class W>
  static V Apply(V s, W, V b, W ab) {
    const V db = b * AlphaColour(W{1}, ab);
    if constexpr (std::is_same_v<V, D4>) {
      V r = s + db;
      SetLane(r, 0, std::min<W>(Lane(r, 0), 1));
      return r;
    } else {
      return Min(s + db, b * 0 + 1);
    }
  }
};

// The general source-over formula with a blend function:
//   co = cs (1 - ab) + cb (1 - as) + as ab B(Cb, Cs),   ao = as + ab - as ab.
template <class Blend>
struct Separable {
  static constexpr bool kOpaqueReplaces = false;
  template <class V, class W>
  static V Apply(V s, W as, V b, W ab) {
    const V cs = s * (1 / as);  // straight source; lane 0 is 1 and unused
    const V db = b * AlphaColour(W{1}, ab);
    V r = s * (1 - ab) + db * (1 - as) + Blend::B(b, cs) * (as * ab);
    SetLane(r, 0, as + ab - as * ab);
    return r;
  }
};

template <class Px, class Mode>
void Composite(const typename Pixel<Px>::V* src, uint8_t* dst, int n, typename Pixel<Px>::W scale) {
  using P = Pixel<Px>;
  using W = typename P::W;
  using V = typename P::V;
  constexpr W kUnit = 1 / P::kMax;
  for (int i = 0; i < n; ++i, dst += sizeof(Px)) {
    const V s = src[i] * scale;
    const W as = Lane(s, 0);
    if (!(as > 0)) continue;
    if constexpr (Mode::kOpaqueReplaces) {
      if (as >= 1) {
        P::Store(dst, s);
        continue;
      }
    }
    const V b = P::Load(dst) * kUnit;
    const V r = Mode::Apply(s, as, b, Lane(b, 0));
    const W ao = Lane(r, 0);
    if (!(ao > 0)) {
      P::Store(dst, P::Splat(0));
      continue;
    }
    if (ao == 1) {  // premultiplied is straight; common once the backdrop is opaque
      P::Store(dst, r);
      continue;
    }
    // A division, not a reciprocal: at 32 bits a pixel copied onto transparent black then
    // comes back as the same float.
    V out = r / P::Splat(ao);
    SetLane(out, 0, ao);
    P::Store(dst, out);
  }
}

// "Over" at 8 bits, four pixels at a time with a channel in each vector: every lane goes
// through the operations Composite gives one pixel (the same products, sums and division in
// the same order, no contraction), so the bytes are those of Composite.

struct Channels {
  F4 a, r, g, b;
};

// Four working pixels, one after the other, as four channel vectors.
inline Channels Transpose(const F4* p) {
  const F4 ar01 = __builtin_shufflevector(p[0], p[1], 0, 4, 1, 5);
  const F4 ar23 = __builtin_shufflevector(p[2], p[3], 0, 4, 1, 5);
  const F4 gb01 = __builtin_shufflevector(p[0], p[1], 2, 6, 3, 7);
  const F4 gb23 = __builtin_shufflevector(p[2], p[3], 2, 6, 3, 7);
  return {__builtin_shufflevector(ar01, ar23, 0, 1, 4, 5),
          __builtin_shufflevector(ar01, ar23, 2, 3, 6, 7),
          __builtin_shufflevector(gb01, gb23, 0, 1, 4, 5),
          __builtin_shufflevector(gb01, gb23, 2, 3, 6, 7)};
}

// Pixel<PF_Pixel8>::Store of four straight pixels, as the words they are stored as.
inline I4u StoreWords(Channels c) {
  const auto channel = [](F4 v) {
    F4 s = v * 255.0f + 0.5f;
    s = s > 0 ? s : 0;
    s = s < 255.0f ? s : 255.0f;
    return s;
  };
  const F4 a = channel(c.a);
  const I4 keep = a >= 1;  // alpha rounds to 0: no colour either
  const auto word = [&keep](F4 s) { return (I4u)(__builtin_convertvector(s, I4) & keep); };
  return word(a) | word(channel(c.r)) << 8 | word(channel(c.g)) << 16 | word(channel(c.b)) << 24;
}

// True when any lane is set (the sign bits, in one instruction where SSE has it).
inline bool Any(I4 m) {
#if defined(__SSE2__)
  return _mm_movemask_ps((__m128)m) != 0;
#else
  return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}
inline bool All(I4 m) {
#if defined(__SSE2__)
  return _mm_movemask_ps((__m128)m) == 0xf;
#else
  return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

// Four premultiplied source pixels sc (opacity applied) over the four pixels at dst. Lanes
// of alpha 0 keep their pixel; opaque lanes store the source, as in Composite.
inline void Over4(const Channels& sc, uint8_t* dst) {
  constexpr float kUnit = 1.0f / 255;
  const F4 as = sc.a;
  const I4 drawn = as > 0;
  if (!Any(drawn)) return;
  const I4 opaque = as >= 1;
  if (All(opaque)) {
    const I4u out = StoreWords(sc);
    std::memcpy(dst, &out, 16);
    return;
  }
  I4u old;
  std::memcpy(&old, dst, 16);
  const I4u byte = I4u{} + 0xff;
  const auto unit = [](I4u v) { return __builtin_convertvector((I4)v, F4) * kUnit; };
  const F4 rest = 1 - as;
  if (All((I4)((old & byte) == byte))) {
    // An opaque backdrop: ab is 255 * kUnit, exactly 1, so the products by it are the
    // colours themselves, and ao = as + (1 - as) is exactly 1 for every as in [0, 1] (every
    // float there checked), so nothing is divided. What is left is the arithmetic below.
    const I4u stored =
        StoreWords({opaque ? sc.a : 1, opaque ? sc.r : sc.r + unit(old >> 8 & byte) * rest,
                    opaque ? sc.g : sc.g + unit(old >> 16 & byte) * rest,
                    opaque ? sc.b : sc.b + unit(old >> 24) * rest});
    const I4u out = ((I4u)drawn & stored) | (~(I4u)drawn & old);
    std::memcpy(dst, &out, 16);
    return;
  }
  const F4 ab = unit(old & byte);
  // db = b (1, ab, ab, ab); r = s + db (1 - as); the straight colour r / ao, which is r
  // itself where ao is 1.
  const F4 ao = sc.a + ab * rest;
  F4 ro = sc.r + (unit(old >> 8 & byte) * ab) * rest;
  F4 go = sc.g + (unit(old >> 16 & byte) * ab) * rest;
  F4 bo = sc.b + (unit(old >> 24) * ab) * rest;
  if (!All((ao == 1) | opaque)) ro /= ao, go /= ao, bo /= ao;
  const I4u stored =
      StoreWords({opaque ? sc.a : ao, opaque ? sc.r : ro, opaque ? sc.g : go, opaque ? sc.b : bo});
  // Blended lanes whose alpha is not above 0 are transparent black.
  const I4u shown = (I4u)(opaque | (ao > 0)) & stored;
  const I4u out = ((I4u)drawn & shown) | (~(I4u)drawn & old);
  std::memcpy(dst, &out, 16);
}

void CompositeOver8(const F4* src, uint8_t* dst, int n, float scale) {
  int i = 0;
  for (; i + 4 <= n; i += 4, dst += 16) {
    const Channels t = Transpose(src + i);
    Over4({t.a * scale, t.r * scale, t.g * scale, t.b * scale}, dst);
  }
  if (i < n) Composite<PF_Pixel8, Over>(src + i, dst, n - i, scale);
}

// Four stored 8-bit pixels premultiplied as Premultiplied does, at scale.
inline Channels PremultipliedWords(I4u w, float scale) {
  const I4u byte = I4u{} + 0xff;
  const auto f = [](I4u v) { return __builtin_convertvector((I4)v, F4); };
  const F4 a = f(w & byte);
  constexpr float kUnit = 1.0f / 255;
  const auto pre = [&](F4 c) { return ((c * a) * kUnit) * scale; };
  return {((a * 255.0f) * kUnit) * scale, pre(f(w >> 8 & byte)), pre(f(w >> 16 & byte)),
          pre(f(w >> 24))};
}

// An opaque source pixel at full opacity is opaque once premultiplied and stored as itself:
// its channels come back from premultiplying within far less than the half unit that would
// round them elsewhere. Checked once for every channel value rather than trusted.
bool OpaqueCopiesAt(float scale) {
  static const float kFull = static_cast<float>(1.0 / 255);
  static const bool kCopies = [] {
    for (uint32_t c = 0; c < 256; c += 4) {
      const I4u w = I4u{c, c + 1, c + 2, c + 3} * 0x01010100u + 0xff;
      const Channels sc = PremultipliedWords(w, kFull);
      if (!All(sc.a >= 1) || !All((I4)(StoreWords(sc) == w))) return false;
    }
    return true;
  }();
  return scale == kFull && kCopies;
}

// Four stored pixels w at full opacity over four opaque stored pixels old, in integers: each
// channel round((c a + b (255 - a)) / 255), alpha full. This is what Over4 stores for them:
// its float arithmetic misses that exact quotient by about 1e-6 relative, where the quotient
// of integers over 255 never comes nearer a half than 1 / 510 (the FastPaths tests compare
// every source colour and alpha over every backdrop colour).
// Every sum c a + b (255 - a) + 128 is at most 65153, so the channels are worked in 16 bits,
// eight at a time where SSE2 has it.
inline I4u OverOpaque4(I4u w, I4u old) {
  const I4u byte = I4u{} + 0xff;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const auto half = [&](__m128i s, __m128i d) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0), 0);  // each pixel's alpha
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a)));
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
  };
  const __m128i sw = (__m128i)w, dw = (__m128i)old;
  const __m128i lo = half(_mm_unpacklo_epi8(sw, zero), _mm_unpacklo_epi8(dw, zero));
  const __m128i hi = half(_mm_unpackhi_epi8(sw, zero), _mm_unpackhi_epi8(dw, zero));
  return (I4u)_mm_packus_epi16(lo, hi) | byte;  // alpha full
#else
  const I4u a = w & byte, rest = byte - a;
  const auto channel = [&](int shift) {
    const I4u x = ((w >> shift) & byte) * a + ((old >> shift) & byte) * rest + 128;
    return ((x + (x >> 8)) >> 8) << shift;
  };
  return byte | channel(8) | channel(16) | channel(24);
#endif
}

// The same from stored source pixels, premultiplied as Premultiplied does, four at a time.
void StoredOver8(const uint8_t* src, uint8_t* dst, int n, float scale) {
  const bool copies = OpaqueCopiesAt(scale);
  int i = 0;
  for (; i + 4 <= n; i += 4, src += 16, dst += 16) {
    I4u w;
    std::memcpy(&w, src, 16);
    const I4u byte = I4u{} + 0xff;
    const I4u alpha = w & byte;
    if (!Any((I4)(alpha != 0))) continue;  // no alpha: nothing drawn
    if (copies && All((I4)(alpha == byte))) {
      std::memcpy(dst, src, 16);
      continue;
    }
    if (copies) {
      I4u old;
      std::memcpy(&old, dst, 16);
      if (All((I4)((old & byte) == byte))) {
        const I4u out = OverOpaque4(w, old);
        std::memcpy(dst, &out, 16);
        continue;
      }
    }
    Over4(PremultipliedWords(w, scale), dst);
  }
  for (; i < n; ++i, src += 4, dst += 4) {
    const F4 p = Premultiplied<PF_Pixel8>(src);
    Composite<PF_Pixel8, Over>(&p, dst, 1, scale);
  }
}

}  // namespace

template <class Px>
std::optional<CompositeSpan<Px>> CompositorFor(PF_TransferMode mode) {
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    if (mode == PF_Xfer_IN_FRONT) return CompositeOver8;
  }
  return GeneralCompositorFor<Px>(mode);
}

template <class Px>
std::optional<CompositeSpan<Px>> GeneralCompositorFor(PF_TransferMode mode) {
  switch (mode) {
    case PF_Xfer_IN_FRONT:
      return Composite<Px, Over>;
    case PF_Xfer_BEHIND:
      return Composite<Px, Behind>;
    case PF_Xfer_ADD:
      return Composite<Px, Separable<Add>>;
    case PF_Xfer_MULTIPLY:
      return Composite<Px, Separable<Multiply>>;
    case PF_Xfer_SCREEN:
      return Composite<Px, Separable<Screen>>;
    case PF_Xfer_OVERLAY:
      return Composite<Px, Separable<Overlay>>;
    case PF_Xfer_SOFT_LIGHT:
      return Composite<Px, Separable<SoftLight>>;
    case PF_Xfer_HARD_LIGHT:
      return Composite<Px, Separable<HardLight>>;
    case PF_Xfer_DARKEN:
      return Composite<Px, Separable<Darken>>;
    case PF_Xfer_LIGHTEN:
      return Composite<Px, Separable<Lighten>>;
    case PF_Xfer_DIFFERENCE:
      return Composite<Px, Separable<Difference>>;
    case PF_Xfer_ALPHA_ADD:
      return Composite<Px, AlphaAdd>;
    default:
      return std::nullopt;
  }
}

template <class Px>
std::optional<StoredCompositeSpan<Px>> StoredCompositorFor(PF_TransferMode mode) {
  if constexpr (std::is_same_v<Px, PF_Pixel8>) {
    if (mode == PF_Xfer_IN_FRONT) return StoredOver8;
  }
  (void)mode;
  return std::nullopt;
}

template std::optional<StoredCompositeSpan<PF_Pixel8>> StoredCompositorFor<PF_Pixel8>(
    PF_TransferMode);
template std::optional<StoredCompositeSpan<PF_Pixel16>> StoredCompositorFor<PF_Pixel16>(
    PF_TransferMode);
template std::optional<StoredCompositeSpan<PF_PixelFloat>> StoredCompositorFor<PF_PixelFloat>(
    PF_TransferMode);
template std::optional<CompositeSpan<PF_Pixel8>> CompositorFor<PF_Pixel8>(PF_TransferMode);
template std::optional<CompositeSpan<PF_Pixel8>> GeneralCompositorFor<PF_Pixel8>(PF_TransferMode);
template std::optional<CompositeSpan<PF_Pixel16>> GeneralCompositorFor<PF_Pixel16>(PF_TransferMode);
template std::optional<CompositeSpan<PF_PixelFloat>> GeneralCompositorFor<PF_PixelFloat>(
    PF_TransferMode);
template std::optional<CompositeSpan<PF_Pixel16>> CompositorFor<PF_Pixel16>(PF_TransferMode);
template std::optional<CompositeSpan<PF_PixelFloat>> CompositorFor<PF_PixelFloat>(PF_TransferMode);

}  // namespace tavro::host::pixels
