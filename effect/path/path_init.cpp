#include "effect/path/path_init.h"

#include <algorithm>
#include <new>
#include <utility>

#include "effect/core/host_ratio.h"
#include "effect/core/host_time.h"
#include "effect/core/identity.h"
#include "effect/core/param_index.h"
#include "effect/path/mask_path_reader.h"
#include "effect/path/path_error.h"

namespace tavro {
namespace {

// Prefixes of the path errors shown to the user: they name the step that failed, and
// ReportPathError appends the error's own text.
constexpr const char* kOpenPrefix = "";
constexpr const char* kReadPrefix = "VRD Tavro : Path initializer (1)\r";
constexpr const char* kClosePrefix = "VRD Tavro : Path initializer (2)\r";
constexpr const char* kTessellatePrefix = "VRD Tavro : Path initializer (3)\r";
constexpr const char* kReadPrefixMB = "VRD Tavro : Path initializer (MB1)\r";
constexpr const char* kClosePrefixMB = "VRD Tavro : Path initializer (MB2)\r";
constexpr const char* kTessellatePrefixMB = "VRD Tavro : Path initializer (MB3)\r";

// Polylines closer than this (|dx| + |dy| at every point, in working units) count as the same
// path: the open-time path then serves every time sample.
constexpr float kStillTolerance = 2.0f;

// The mask chosen in "Mask Path" (0 for none), read over the shutter interval. A refused
// checkout or checkin is the host's error.
PF_Err ReadPathId(EffectContext& ctx, const PathPlan& plan, PF_PathID* r_id) {
  PF_InData* in = ctx.in_data;
  PF_ParamDef def{};
  PF_Err err =
      in->inter.checkout_param(in->effect_ref, kParamMaskPath, std::max<A_long>(plan.openTime, 0),
                               TimeSpan(plan.openTime, plan.closeTime), in->time_scale, &def);
  if (err != PF_Err_NONE) return err;
  const PF_PathID id = def.u.path_d.path_id;
  err = in->inter.checkin_param(in->effect_ref, &def);
  if (err != PF_Err_NONE) return err;
  *r_id = id;
  return PF_Err_NONE;
}

// Open, then ReadVertices; a success without a list counts as no path.
PF_Err OpenAndRead(MaskPathReader& reader, std::unique_ptr<VertexList>* r_list) {
  if (const PF_Err err = reader.Open()) return err;
  const PF_Err err = reader.ReadVertices(r_list);
  if (err == PF_Err_NONE && *r_list == nullptr) return PathErr_NoPath;
  return err;
}

// A geometry for the list; null when there is no memory for it.
std::unique_ptr<PathGeometry> NewGeometry(std::unique_ptr<VertexList> list) {
  try {
    return std::make_unique<PathGeometry>(std::move(list));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PF_Err TessellateForCall(EffectContext& ctx, PathGeometry& path) {
  return Tessellate(path, ctx, ctx.high_quality ? kPathQualityHigh : kPathQualityLow);
}

// PreparePath's failures: the message, whole, and 4.
PF_Err PrepareFailed(EffectContext& ctx, const char* message) {
  const PF_UtilCallbacks* utils = ctx.in_data->utils;
  if (utils != nullptr && utils->ansi.sprintf != nullptr) {
    utils->ansi.sprintf(ctx.out_data->return_msg, "%s", message);
  }
  return PF_Err_OUT_OF_MEMORY;
}

// The one place that asks a geometry whether it is open.
bool IsClosed(const PathGeometry& path) { return !path.IsOpen(); }

}  // namespace

PF_Err InitializePath(PathPlan& plan, EffectContext& ctx) {
  if (plan.openPath != nullptr || plan.closePath != nullptr) {
    ctx.suites.AdvApp()->PF_InfoDrawText3Plus(kDisplayName, nullptr, "Duplicate init!", nullptr,
                                              nullptr);
    return PF_Err_OUT_OF_MEMORY;
  }
  if (plan.count <= 0) return PF_Err_NONE;

  PF_PathID pathId = 0;
  if (const PF_Err err = ReadPathId(ctx, plan, &pathId)) return err;
  if (pathId == 0) return PF_Err_NONE;

  // Declared in this order so that, whichever way this function is left, the close-time
  // reader gives its path and suites back first, then the open-time one.
  MaskPathReader openReader(ctx, pathId);
  openReader.SetTime(plan.openTime);
  std::unique_ptr<VertexList> list;
  if (const PF_Err err = openReader.Open()) return ReportPathError(ctx, err, kOpenPrefix);
  PF_Err err = openReader.ReadVertices(&list);
  if (err == PF_Err_NONE && list == nullptr) err = PathErr_NoPath;
  if (err != PF_Err_NONE) return ReportPathError(ctx, err, kReadPrefix);
  if ((err = openReader.Close()) != PF_Err_NONE) {
    list.reset();
    return ReportPathError(ctx, err, kClosePrefix);
  }
  plan.openPath = NewGeometry(std::move(list));
  if (plan.openPath == nullptr) return PF_Err_OUT_OF_MEMORY;
  if ((err = TessellateForCall(ctx, *plan.openPath)) != PF_Err_NONE) {
    plan.openPath.reset();
    return ReportPathError(ctx, err, kTessellatePrefix);
  }
  if (!plan.motionBlur) return PF_Err_NONE;

  MaskPathReader closeReader(ctx, pathId);
  closeReader.SetTime(plan.closeTime);
  if ((err = OpenAndRead(closeReader, &list)) != PF_Err_NONE) {
    plan.openPath.reset();
    return ReportPathError(ctx, err, kReadPrefixMB);
  }
  if ((err = closeReader.Close()) != PF_Err_NONE) {
    list.reset();
    plan.openPath.reset();
    return ReportPathError(ctx, err, kClosePrefixMB);
  }
  plan.closePath = NewGeometry(std::move(list));
  if (plan.closePath == nullptr) return PF_Err_OUT_OF_MEMORY;
  if ((err = TessellateForCall(ctx, *plan.closePath)) != PF_Err_NONE) {
    plan.openPath.reset();
    plan.closePath.reset();
    return ReportPathError(ctx, err, kTessellatePrefixMB);
  }
  if (plan.closePath->DiffersFrom(plan.openPath.get(), kStillTolerance)) {
    plan.pathAnimates = true;
  } else {
    plan.closePath.reset();
  }
  return PF_Err_NONE;
}

PF_Err PreparePath(PathPlan& plan, EffectContext& ctx) {
  if (plan.openPath == nullptr)
    return PrepareFailed(ctx, "VRD TavroPreparePath called without path");
  plan.pathClosed = IsClosed(*plan.openPath);
  if (plan.openPath->MeasureLength() != PF_Err_NONE) {
    return PrepareFailed(ctx, "VRD TavroCould not calculate path length");
  }
  plan.openLength = plan.closeLength = plan.openPath->Length();
  if (plan.autoOrient && plan.openPath->NormaliseTangents() != PF_Err_NONE) {
    return PrepareFailed(ctx, "VRD TavroCould not allocate path tangents");
  }
  if (!plan.pathAnimates) return PF_Err_NONE;
  if (plan.closePath == nullptr) {
    return PrepareFailed(ctx, "VRD TavroPreparePath called without path (MB)");
  }
  if (plan.closePath->MeasureLength() != PF_Err_NONE) {
    return PrepareFailed(ctx, "VRD TavroCould not calculate path length (MB)");
  }
  plan.closeLength = plan.closePath->Length();
  if (plan.autoOrient && plan.closePath->NormaliseTangents() != PF_Err_NONE) {
    return PrepareFailed(ctx, "VRD TavroCould not allocate path tangents (MB)");
  }
  return PF_Err_NONE;
}

PF_Err Tessellate(PathGeometry& path, const EffectContext& ctx, int quality) {
  return path.Tessellate(PositiveRatio(ctx.in_data->downsample_x),
                         PositiveRatio(ctx.in_data->downsample_y), quality);
}

}  // namespace tavro
