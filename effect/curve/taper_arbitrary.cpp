#include "effect/curve/taper_arbitrary.h"

#include "effect/core/effect_context.h"
#include "effect/core/param_index.h"
#include "effect/curve/taper_curve.h"

namespace tavro {
namespace {

constexpr PF_Err kInvalid = PF_Err_UNRECOGNIZED_PARAM_TYPE;

bool OurRefcon(const void* refcon) {
  return refcon == reinterpret_cast<const void*>(kTaperArbRefcon);
}

// The segment to split next: the widest one, if any is wider than 0.03, else n / 2 (which a
// two-point curve does not have, so the split is refused).
int32_t WidestSegment(const TaperCurve& c) {
  const TaperEntry* e = c.entries();
  int32_t choice = c.n() / 2;
  float best = 0.03f;
  for (int32_t i = 0; i + 1 < c.n(); ++i) {
    const float width = e[3 * i + 3].x - e[3 * i].x;
    if (width > best) {
      choice = i;
      best = width;
    }
  }
  return choice;
}

// Splits c until it has n points; false at the first refused split.
bool GrowTo(TaperCurve& c, int32_t n) {
  while (c.n() < n) {
    if (c.SplitSegment(WidestSegment(c), 0.5f) != PF_Err_NONE) return false;
  }
  return true;
}

PF_Err Copy(const EffectContext& ctx, PF_Handle src, PF_Handle* dst) {
  if (dst == nullptr) return kInvalid;
  *dst = nullptr;
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Load(src)) return err;
  return curve.Store(*dst);
}

PF_Err FlatSize(const EffectContext& ctx, PF_Handle h, uint64_t* size) {
  if (size == nullptr) return kInvalid;
  *size = h == nullptr ? 0 : ctx.in_data->utils->host_get_handle_size(h);
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Load(h)) return err;
  *size = curve.FlatSize();
  return PF_Err_NONE;
}

PF_Err Flatten(const EffectContext& ctx, PF_Handle h, uint64_t buf_size, void* buf) {
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Load(h)) return err;
  if (buf == nullptr || buf_size < curve.FlatSize()) return kInvalid;
  curve.Flatten(buf);
  return PF_Err_NONE;
}

PF_Err Unflatten(const EffectContext& ctx, uint64_t size, const void* data, PF_Handle* out) {
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Unflatten(data, size)) return err;
  return curve.Store(*out);
}

PF_Err Compare(const EffectContext& ctx, PF_Handle a_h, PF_Handle b_h, A_long* result) {
  if (result == nullptr) return kInvalid;
  *result = PF_ArbCompare_NOT_EQUAL;
  TaperCurve a(ctx);
  TaperCurve b(ctx);
  if (const PF_Err err = a.Load(a_h)) return err;
  if (const PF_Err err = b.Load(b_h)) return err;
  if (a.n() != b.n()) return PF_Err_NONE;
  *result = PF_ArbCompare_EQUAL;
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    // Compared as floats, so a NaN never matches.
    if (!(a.entries()[i].x == b.entries()[i].x) || !(a.entries()[i].y == b.entries()[i].y)) {
      *result = PF_ArbCompare_NOT_EQUAL;
      break;
    }
  }
  return PF_Err_NONE;
}

PF_Err Dispatch(EffectContext& ctx, PF_ArbParamsExtra* extra) {
  const A_long selector = extra->which_function;
  if (selector > PF_Arbitrary_COMPARE_FUNC || selector < PF_Arbitrary_NEW_FUNC) {
    return selector == PF_Arbitrary_SCAN_FUNC ? PF_Err_CANNOT_PARSE_KEYFRAME_TEXT : PF_Err_NONE;
  }
  auto& u = extra->u;
  // The host's slot must hold no handle if the unflatten fails for any reason.
  if (selector == PF_Arbitrary_UNFLATTEN_FUNC) {
    if (u.unflatten_func_params.arbPH == nullptr) return kInvalid;
    *u.unflatten_func_params.arbPH = nullptr;
  }
  // Every member starts with the refcon, so any of them reads it.
  if (!OurRefcon(u.new_func_params.refconPV)) return kInvalid;

  switch (selector) {
    case PF_Arbitrary_NEW_FUNC:
      if (u.new_func_params.arbPH == nullptr) return kInvalid;
      *u.new_func_params.arbPH = nullptr;
      return NewDefaultRecord(ctx, u.new_func_params.arbPH);
    case PF_Arbitrary_DISPOSE_FUNC:
      if (u.dispose_func_params.arbH != nullptr) {
        ctx.in_data->utils->host_dispose_handle(u.dispose_func_params.arbH);
      }
      return PF_Err_NONE;
    case PF_Arbitrary_COPY_FUNC:
      return Copy(ctx, u.copy_func_params.src_arbH, u.copy_func_params.dst_arbPH);
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      return FlatSize(ctx, u.flat_size_func_params.arbH, u.flat_size_func_params.flat_data_sizePLu);
    case PF_Arbitrary_FLATTEN_FUNC:
      return Flatten(ctx, u.flatten_func_params.arbH, u.flatten_func_params.buf_sizeLu,
                     u.flatten_func_params.flat_dataPV);
    case PF_Arbitrary_UNFLATTEN_FUNC:
      return Unflatten(ctx, u.unflatten_func_params.buf_sizeLu, u.unflatten_func_params.flat_dataPV,
                       u.unflatten_func_params.arbPH);
    case PF_Arbitrary_INTERP_FUNC: {
      auto& p = u.interp_func_params;
      if (p.interpPH == nullptr) return kInvalid;
      *p.interpPH = nullptr;
      return InterpolateCurves(ctx, p.tF, p.left_arbH, p.right_arbH, *p.interpPH);
    }
    case PF_Arbitrary_COMPARE_FUNC:
      return Compare(ctx, u.compare_func_params.a_arbH, u.compare_func_params.b_arbH,
                     u.compare_func_params.compareP);
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

PF_Err InterpolateCurves(const EffectContext& ctx, double tF, PF_Handle left, PF_Handle right,
                         PF_Handle& result) {
  TaperCurve a(ctx);
  TaperCurve b(ctx);
  if (const PF_Err err = a.Load(left)) return err;
  if (const PF_Err err = b.Load(right)) return err;
  if (!GrowTo(a, b.n()) || !GrowTo(b, a.n())) {
    TaperCurve unchanged(ctx);
    if (const PF_Err err = unchanged.Load(left)) return err;
    return unchanged.Store(result);
  }
  const auto s = static_cast<float>(tF);
  TaperEntry* ea = a.entries();
  const TaperEntry* eb = b.entries();
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    ea[i].x = (eb[i].x - ea[i].x) * s + ea[i].x;
    ea[i].y = (eb[i].y - ea[i].y) * s + ea[i].y;
  }
  a.SetModified(true);
  return a.Store(result);
}

PF_Err HandleTaperArbitrary(EffectContext& ctx, PF_ArbParamsExtra* extra) {
  if (extra == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->id != kTaperArbId) return kInvalid;
  // Host records and the host's handle callbacks are all this touches; whatever is thrown
  // on the way (a host whose allocator throws, say) is reported as lack of memory, after
  // the temporary curves have given their handles back.
  try {
    return Dispatch(ctx, extra);
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

}  // namespace tavro
