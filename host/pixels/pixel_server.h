// The host's pixel services: fill and transfer_rect of in_data->utils, "PF World Transform
// Suite" 1 and "PF World Suite" 2, every call counted and able to fail through the host's
// faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/core/host.h"
#include "host/pixels/motion_blur.h"
#include "host/pixels/world.h"
#include "hostapi/pf_suites.h"

namespace tavro::host {

// Fault kinds of the pixel services (see Faults): one per function. A call that is made to
// fail returns the code and draws nothing.
namespace kind {
inline constexpr const char* kFill = "fill";
inline constexpr const char* kTransferRect = "transfer_rect";
inline constexpr const char* kTransformWorld = "transform_world";
inline constexpr const char* kNewWorld = "new_world";
inline constexpr const char* kDisposeWorld = "dispose_world";
inline constexpr const char* kGetPixelFormat = "get_pixel_format";
}  // namespace kind

class PixelServer : public PixelHandler {
 public:
  // Becomes host's pixel handler and offers "PF World Transform Suite" 1 and "PF World
  // Suite" 2 in its suite registry; the destructor takes them back and frees the worlds the
  // module made and did not dispose of.
  explicit PixelServer(Host& host);
  ~PixelServer() override;
  PixelServer(const PixelServer&) = delete;
  PixelServer& operator=(const PixelServer&) = delete;

  // What the last transform_world call asked for (its count of matrices above all: one call
  // per instance carries all its time samples).
  struct TransformCall {
    A_long num_matrices = 0;
    PF_CompositeMode comp_mode{};
    PF_Boolean src2dst = false;
    A_long quality = 0;
    PF_Err result = PF_Err_NONE;
  };
  TransformCall LastTransform() const;
  // How transform_world blurs the moments of one call; continuous unless set. May be set
  // between frames (a call in flight keeps the setting it started with).
  void SetMotionBlur(pixels::MotionBlur blur) { motion_blur_.store(blur); }
  pixels::MotionBlur motion_blur() const { return motion_blur_.load(); }
  // Worlds made through PF_NewWorld and not yet disposed of.
  int OutstandingWorlds() const;

  [[nodiscard]] PF_Err Fill(const PF_Pixel* color, const PF_Rect* dst_rect,
                            PF_EffectWorld* world) override;
  [[nodiscard]] PF_Err TransferRect(A_long quality, A_long m_flags, A_long field,
                                    const PF_Rect* src_rect, const PF_EffectWorld* src_world,
                                    const PF_CompositeMode* comp_mode,
                                    const PF_MaskWorld* mask_world0, A_long dest_x, A_long dest_y,
                                    PF_EffectWorld* dst_world) override;
  [[nodiscard]] PF_Err TransformWorld(A_long quality, A_long m_flags, A_long field,
                                      const PF_EffectWorld* src_world,
                                      const PF_CompositeMode* comp_mode,
                                      const PF_MaskWorld* mask_world0,
                                      const PF_FloatMatrix* matrices, A_long num_matrices,
                                      PF_Boolean src2dst_matrix, const PF_Rect* dest_rect,
                                      PF_EffectWorld* dst_world);
  [[nodiscard]] PF_Err NewWorld(A_long width, A_long height, PF_Boolean clear,
                                PF_PixelFormat format, PF_EffectWorld* world);
  [[nodiscard]] PF_Err DisposeWorld(PF_EffectWorld* world);
  [[nodiscard]] PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);

 private:
  // Counts the call and says whether it must fail.
  std::optional<PF_Err> Hit(const char* what) { return host_.faults().Hit(what); }

  Host& host_;
  mutable std::mutex mutex_;
  TransformCall last_transform_;
  std::atomic<pixels::MotionBlur> motion_blur_{pixels::MotionBlur::kContinuous};
  std::map<const void*, std::unique_ptr<OwnedWorld>> worlds_;
};

}  // namespace tavro::host
