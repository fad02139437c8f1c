/*
 * Reads one mask outline from the host into a vertex list in full-resolution square pixels,
 * ordered in the direction of travel. Open acquires the suites, checks the path out and settles
 * direction and segment count, and ReadVertices refuses to run until that has succeeded. Close and
 * Release share CloseAll, which undoes as much as Open got done, even if it stopped halfway. The
 * suite pointers and path_ double as the record of what is still held.
 */
#include "effect/path/mask_path_reader.h"

#include <cstdint>

#include "effect/core/host_ratio.h"
#include "effect/path/path_error.h"

namespace tavro {
namespace {

// The half pixel comes off before scaling, so it is half a host pixel at any resolution: at half
// resolution the scale is 2 and 100.5 becomes (100.5 - 0.5) * 2 = 200.
float ToWorking(double v, double scale) { return static_cast<float>((v - 0.5) * scale); }

}  // namespace

// Acquires nothing, so a reader that is never opened has nothing to give back. With downsample_x
// 1/2 and a pixel aspect of 2, scaleX_ is 1 / (0.5 / 2) = 4.
MaskPathReader::MaskPathReader(EffectContext& ctx, PF_PathID pathId)
    : ctx_(ctx),
      // 1 / ((downsample_x.num * (aspect.den / aspect.num)) / downsample_x.den): host pixels of
      // the downsampled layer to full-resolution square pixels.
      scaleX_(1.0 / (PositiveRatio(ctx.in_data->downsample_x) /
                     PositiveRatio(ctx.in_data->pixel_aspect_ratio))),
      scaleY_(1.0 / PositiveRatio(ctx.in_data->downsample_y)),
      pathId_(pathId),
      effectRef_(ctx.in_data->effect_ref),
      whatTime_(ctx.in_data->current_time),
      timeStep_(ctx.in_data->time_step),
      timeScale_(ctx.in_data->time_scale) {}

template <class Suite>
PF_Err MaskPathReader::AcquirePathSuite(const char* name, const Suite** suite,
                                        const char* failure) {
  if (*suite != nullptr) return PF_Err_NONE;  // a second Open must not take a second reference
  const void* got = TryAcquireSuite(ctx_.in_data->pica_basicP, name, 1);
  if (got == nullptr) {
    ShowPathMessage(ctx_, failure);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *suite = static_cast<const Suite*>(got);
  return PF_Err_NONE;
}

template <class Suite>
PF_Err MaskPathReader::ReleasePathSuite(const char* name, const Suite** suite,
                                        const char* failure) {
  // The pointer doubles as the held flag and is cleared before the release, so a second call
  // returns here.
  if (*suite == nullptr) return PF_Err_NONE;
  *suite = nullptr;
  SPBasicSuite* basic = ctx_.in_data->pica_basicP;
  if (basic == nullptr) {
    ShowPathMessage(ctx_, failure);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  basic->ReleaseSuite(name, 1);
  return PF_Err_NONE;
}

PF_Err MaskPathReader::Open() {
  if (pathId_ == 0) return PathErr_NoPath;
  PF_Err err =
      AcquirePathSuite(kPFPathQuerySuite, &querySuite_, "Could not acquire path query suite");
  if (err == PF_Err_NONE) {
    err = AcquirePathSuite(kPFPathDataSuite, &dataSuite_, "Could not acquire path data suite");
  }
  if (err != PF_Err_NONE) return err;
  // Another checkout would overwrite path_ and lose the outline that still has to be checked in.
  if (path_ != nullptr) return PF_Err_OUT_OF_MEMORY;

  err = querySuite_->PF_CheckoutPath(effectRef_, pathId_, whatTime_, timeStep_, timeScale_, &path_);
  if (err != PF_Err_NONE) return err;
  if (path_ == nullptr) return PathErr_NoPath;

  PF_Boolean open = 0;
  err = dataSuite_->PF_PathIsOpen(effectRef_, path_, &open);
  if (err != PF_Err_NONE) return err;
  open_ = open != 0;
  PF_Boolean inverted = 0;
  err = dataSuite_->PF_PathIsInverted(effectRef_, pathId_, &inverted);
  if (err != PF_Err_NONE) return err;
  // A closed mask is travelled against its vertex order unless inverted; an open one along it
  // unless inverted.
  reversed_ = open_ ? inverted != 0 : inverted == 0;

  A_long segments = -1;
  err = dataSuite_->PF_PathNumSegments(effectRef_, path_, &segments);
  if (err != PF_Err_NONE) return err;
  segmentCount_ = segments;
  // Set after the last host query, so ReadVertices cannot work from a partly read path.
  ready_ = true;
  return PF_Err_NONE;
}

PF_Err MaskPathReader::ReadVertices(std::unique_ptr<VertexList>* r_list) {
  if (!ready_ || path_ == nullptr) return PathErr_NotPrepared;
  // Widened before adding 1, so the largest segment count cannot overflow.
  const int64_t n = static_cast<int64_t>(segmentCount_) + 1;
  if (n < 2 || n > kMaxPathVertices) return PathErr_Degenerate;

  auto list = std::make_unique<VertexList>();
  list->open = open_;
  list->vertices.resize(static_cast<size_t>(n));
  // The bound is inclusive: 4 segments give 5 entries, read as 4, 3, 2, 1, 0 when reversed.
  for (A_long i = 0; i <= segmentCount_; ++i) {
    // For a closed mask the host counts the closing segment, so index segmentCount is the
    // first vertex again and the list ends where it began.
    const A_long index = reversed_ ? segmentCount_ - i : i;
    PF_PathVertex v{};
    const PF_Err err = dataSuite_->PF_PathVertexInfo(effectRef_, path_, index, &v);
    if (err != PF_Err_NONE) return err;
    VertexList::Vertex& out = list->vertices[static_cast<size_t>(i)];
    out.x = ToWorking(v.x, scaleX_);
    out.y = ToWorking(v.y, scaleY_);
    // Travelling backwards swaps the sides, so (inX, inY) always faces the previous vertex
    // of the list.
    const double inX = reversed_ ? v.tan_out_x : v.tan_in_x;
    const double inY = reversed_ ? v.tan_out_y : v.tan_in_y;
    const double outX = reversed_ ? v.tan_in_x : v.tan_out_x;
    const double outY = reversed_ ? v.tan_in_y : v.tan_out_y;
    // Tangent ends get the same half-pixel shift and scale as the vertex, so the list holds them
    // as positions, not as offsets from it.
    out.inX = ToWorking(inX, scaleX_);
    out.inY = ToWorking(inY, scaleY_);
    out.outX = ToWorking(outX, scaleX_);
    out.outY = ToWorking(outY, scaleY_);
  }
  *r_list = std::move(list);
  return PF_Err_NONE;
}

PF_Err MaskPathReader::CloseAll(bool report) {
  PF_Err checkin = PF_Err_NONE;
  // The check-in goes first because it is called through the query suite, released below. The
  // later steps run even if it fails, so an early error does not leave the suites held.
  if (path_ != nullptr && querySuite_ != nullptr) {
    checkin = querySuite_->PF_CheckinPath(effectRef_, pathId_, false, path_);
  }
  path_ = nullptr;
  ready_ = false;
  const PF_Err data =
      ReleasePathSuite(kPFPathDataSuite, &dataSuite_, "Could not release path data suite");
  const PF_Err query =
      ReleasePathSuite(kPFPathQuerySuite, &querySuite_, "Could not release path query suite");
  if (!report) return PF_Err_NONE;
  if (checkin != PF_Err_NONE) return checkin;
  if (data != PF_Err_NONE) return data;
  return query;
}

PF_Err MaskPathReader::Close() { return CloseAll(true); }

void MaskPathReader::Release() { static_cast<void>(CloseAll(false)); }

}  // namespace tavro
