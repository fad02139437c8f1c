/*
 * Serves the module's pixel calls: each one first passes through Hit, which counts it and may
 * return a code to fail with, and then reaches the drawing operations or the table of worlds. The
 * suite tables route the module's calls to a PixelServer, whose constructor registers them with
 * the host and whose destructor withdraws them. NewWorld and DisposeWorld share worlds_, which
 * owns the worlds made for the module, keyed by the address NewWorld writes into the record's
 * reserved0. One mutex guards that table and the record of the last transform; drawing runs
 * outside it.
 */
#include "host/pixels/pixel_server.h"

#include <new>
#include <stdexcept>

#include "host/core/suite_entry.h"
#include "host/pixels/pixel_ops.h"

namespace tavro::host {
namespace {

// The pixel calls answer the module with codes: nothing thrown below them crosses back into
// it (a scratch buffer the host cannot have, a world beyond the sizes it makes).
template <class Call>
PF_Err Guarded(Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the catch-all, or running out of memory would be reported as
    // a bad parameter.
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
}

// PF_GetPixelFormat carries no effect reference: the server is that of the host whose call
// is running on this thread.
const PF_WorldTransformSuite1 kTransformSuite{SuiteEntry<&PixelServer::TransformWorld>};
const PF_WorldSuite2 kWorldSuite{SuiteEntry<&PixelServer::NewWorld>,
                                 SuiteEntry<&PixelServer::DisposeWorld>,
                                 CurrentHostEntry<&PixelServer::GetPixelFormat>};

}  // namespace

// Keeps a reference to host, which must outlive this server because the destructor calls back into
// it.
PixelServer::PixelServer(Host& host) : host_(host) {
  host_.SetPixelHandler(this);
  host_.Attach(this);
  // Both tables are constants with static lifetime, so the addresses handed over stay valid after
  // this server is gone.
  host_.suites().Provide(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1, &kTransformSuite);
  host_.suites().Provide(kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite);
}

PixelServer::~PixelServer() {
  // If another handler has since taken this one's place, withdrawing by name and version could
  // remove the suites that handler provided.
  if (host_.pixels() != this) return;
  host_.SetPixelHandler(nullptr);
  host_.Detach(this);
  host_.suites().Withdraw(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1);
  host_.suites().Withdraw(kPFWorldSuite, kPFWorldSuiteVersion2);
}

PixelServer::TransformCall PixelServer::LastTransform() const {
  // The returned copy is made before the lock is released, so it never mixes the fields of two
  // calls.
  std::lock_guard lock(mutex_);
  return last_transform_;
}

int PixelServer::OutstandingWorlds() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(worlds_.size());
}

PF_Err PixelServer::Fill(const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world) {
  if (auto code = Hit(kind::kFill)) return *code;
  const PF_Err err = pixels::Fill(color, dst_rect, world);
  // Reported whatever err says, but not when a fault returned early above.
  if (world != nullptr) WorldWritten(world->data);
  return err;
}

PF_Err PixelServer::TransferRect(A_long quality, A_long m_flags, A_long field,
                                 const PF_Rect* src_rect, const PF_EffectWorld* src_world,
                                 const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                                 A_long dest_x, A_long dest_y, PF_EffectWorld* dst_world) {
  if (auto code = Hit(kind::kTransferRect)) return *code;
  const PF_Err err = Guarded([&] {
    return pixels::TransferRect(quality, m_flags, field, src_rect, src_world, comp_mode,
                                mask_world0, dest_x, dest_y, dst_world);
  });
  if (dst_world != nullptr) WorldWritten(dst_world->data);
  return err;
}

PF_Err PixelServer::TransformWorld(A_long quality, A_long m_flags, A_long field,
                                   const PF_EffectWorld* src_world,
                                   const PF_CompositeMode* comp_mode,
                                   const PF_MaskWorld* mask_world0, const PF_FloatMatrix* matrices,
                                   A_long num_matrices, PF_Boolean src2dst_matrix,
                                   const PF_Rect* dest_rect, PF_EffectWorld* dst_world) {
  TransformCall call;
  call.num_matrices = num_matrices;
  if (comp_mode != nullptr) call.comp_mode = *comp_mode;
  call.src2dst = src2dst_matrix;
  call.quality = quality;
  const std::optional<PF_Err> fault = Hit(kind::kTransformWorld);
  // A fault skips the drawing but not the bookkeeping: its code is still recorded and returned as
  // the call's result.
  call.result = fault ? *fault : Guarded([&] {
    return pixels::TransformWorld(quality, m_flags, field, src_world, comp_mode, mask_world0,
                                  matrices, num_matrices, src2dst_matrix, dest_rect, dst_world,
                                  motion_blur_.load());
  });
  if (dst_world != nullptr) WorldWritten(dst_world->data);
  // Locked only now, so transforms on several threads draw in parallel; the last to get here is
  // the one LastTransform reports.
  std::lock_guard lock(mutex_);
  last_transform_ = call;
  return call.result;
}

PF_Err PixelServer::NewWorld(A_long width, A_long height, PF_Boolean, PF_PixelFormat format,
                             PF_EffectWorld* world) {
  if (auto code = Hit(kind::kNewWorld)) return *code;
  const std::optional<Depth> depth = DepthOfFormat(format);
  if (world == nullptr || !depth) return PF_Err_BAD_CALLBACK_PARAM;
  // Every world starts transparent black, asked to be cleared or not.
  std::unique_ptr<OwnedWorld> made;
  try {
    made = std::make_unique<OwnedWorld>(width, height, *depth);
  } catch (const std::invalid_argument&) {
    return PF_Err_BAD_CALLBACK_PARAM;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  *world = made->world();
  // The world's record names it for PF_DisposeWorld (a world of no pixels has no data).
  world->reserved0 = made.get();
  std::lock_guard lock(mutex_);
  // std::move is only a cast here, so made.get() still yields the address whichever argument is
  // evaluated first.
  worlds_.emplace(made.get(), std::move(made));
  return PF_Err_NONE;
}

PF_Err PixelServer::DisposeWorld(PF_EffectWorld* world) {
  if (auto code = Hit(kind::kDisposeWorld)) return *code;
  if (world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  // The key is compared, not dereferenced, so a record this server did not make is refused without
  // touching what it points to.
  auto it = worlds_.find(world->reserved0);
  if (it == worlds_.end()) return PF_Err_BAD_CALLBACK_PARAM;
  // Frees the world; clearing the caller's record next makes a second dispose of it find no entry.
  worlds_.erase(it);
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}

PF_Err PixelServer::GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  // Counted before the arguments are checked, so a call with null pointers counts too.
  if (auto code = Hit(kind::kGetPixelFormat)) return *code;
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const std::optional<Depth> depth = DepthOf(*world);
  if (!depth) return PF_Err_BAD_CALLBACK_PARAM;
  *format = PixelFormatOf(*depth);
  return PF_Err_NONE;
}

}  // namespace tavro::host
