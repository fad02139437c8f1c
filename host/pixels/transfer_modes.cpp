#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

// The separable blend functions B(Cb, Cs) of the W3C Compositing and Blending recommendation
// (level 1, section 5.3), on straight colours, lane by lane. "Add" is colour addition
// clamped at 1 in the same frame. Nothing else clamps: at 32 bits colours outside 0 .. 1 go
// through the same formulas.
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
struct Add {
  template <class V>
  static V B(V cb, V cs) {
    return Min(cb + cs, cb * 0 + 1);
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

// The premultiplied sum of colour and alpha, each clamped at 1.
struct AlphaAdd {
  static constexpr bool kOpaqueReplaces = false;
  template <class V, class W>
  static V Apply(V s, W, V b, W ab) {
    const V db = b * AlphaColour(W{1}, ab);
    return Min(s + db, b * 0 + 1);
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

}  // namespace

template <class Px>
std::optional<CompositeSpan<Px>> CompositorFor(PF_TransferMode mode) {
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

template std::optional<CompositeSpan<PF_Pixel8>> CompositorFor<PF_Pixel8>(PF_TransferMode);
template std::optional<CompositeSpan<PF_Pixel16>> CompositorFor<PF_Pixel16>(PF_TransferMode);
template std::optional<CompositeSpan<PF_PixelFloat>> CompositorFor<PF_PixelFloat>(PF_TransferMode);

}  // namespace tavro::host::pixels
