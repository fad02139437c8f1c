// host/pixels: worlds and the pixel engine the module draws with (docs/transfer-modes.md is
// its contract).
//   world.h           worlds at three depths, their views and checks (this file)
//   pixel_ops.h       the three calls: fill, transfer_rect, transform_world
//   pixel_server.h    those calls and the world suite served to the module, counted
//   transform_world   its checks, general path and the one choice of fast paths, with
//                     texel_sampling.h (the samplers), fast_paths.h (the fast paths and
//                     their table), affine.h (a matrix's map, once), motion_blur (the
//                     continuous blur's samples), shrink_filter (instances drawn smaller)
//   transfer_modes    the twelve modes and their span compositors; pixel_math.h the working
//                     pixels; draw_call.h what both compositing calls share; row_bands.h
//                     bands of rows on the thread pool, the bytes of one thread
//
// Worlds at three depths: 8 bits per channel (0 .. 255), 16 bits (0 .. 32768) and 32-bit
// float, ARGB with straight alpha (docs/transfer-modes.md, "Worlds").
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hostapi/pf_world.h"

namespace tavro::host {

enum class Depth { k8 = 8, k16 = 16, k32 = 32 };

int BytesPerPixel(Depth depth);
// The flags of a world of this depth that the host made: the depth bit and WRITEABLE.
A_long WorldFlagsFor(Depth depth);
PF_PixelFormat PixelFormatOf(Depth depth);
std::optional<Depth> DepthOfFormat(PF_PixelFormat format);
// The depth a world's flags name; none when they name two (DEEP and FLOAT).
std::optional<Depth> DepthOf(const PF_EffectWorld& world);

// A side of side pixels drawn at 1 / factor: every pixel covered even in part counts. A
// factor of 1 or less keeps the side.
int DownsampledSide(int side, int factor);

// What the pixel operations rely on, checked once per call: a world whose rows all lie in
// its buffer as rowbytes says. A world of zero width or height is valid and holds nothing.
struct WorldView {
  Depth depth = Depth::k8;
  int width = 0;
  int height = 0;
  int64_t rowbytes = 0;
  uint8_t* data = nullptr;

  bool Empty() const { return width <= 0 || height <= 0; }
  uint8_t* Row(int y) const { return data + rowbytes * y; }
  // The bytes from the first pixel to the end of the last one.
  int64_t Span() const { return Empty() ? 0 : rowbytes * (height - 1) + int64_t{width} * Bytes(); }
  int Bytes() const { return BytesPerPixel(depth); }
};

// PF_Err_BAD_CALLBACK_PARAM for a null world, a negative size, flags of no depth, or a
// world with pixels but no data or rows shorter than its width.
[[nodiscard]] PF_Err ViewOf(const PF_EffectWorld* world, WorldView* view);

// The generation of the pixels at data: a number, never used twice in a process, that the
// host gives a world's buffer when it is made and again whenever the host writes it (its
// pixel operations, and whoever fills a world through At must call WorldWritten after), so
// that what was computed from a world's pixels can be kept for as long as the generation
// stays. 0 for a buffer the host did not make: nothing is known about its pixels.
uint64_t WorldGeneration(const void* data);
// A new generation for a buffer the host made; nothing for any other.
void WorldWritten(const void* data);

// A world that owns its pixels. Rows are padded past the last pixel and the padding holds a
// guard pattern, so a routine that ignores rowbytes shows (sheared rows, a changed guard).
// New worlds are transparent black; extent_hint covers the world, origin is (0, 0) and the
// pixel aspect 1.
class OwnedWorld {
 public:
  // Largest side accepted, so that sizes cannot overflow rowbytes or the buffer.
  static constexpr int kMaxSide = 1 << 16;
  static constexpr int kRowPadding = 24;  // bytes past the last pixel of a row, at least

  OwnedWorld() = default;
  // Throws std::invalid_argument for a negative side or one above kMaxSide, std::bad_alloc
  // when there is no memory. extra_padding adds bytes to every row (tests of rowbytes).
  OwnedWorld(int width, int height, Depth depth, int extra_padding = 0);
  OwnedWorld(OwnedWorld&&) noexcept;
  OwnedWorld& operator=(OwnedWorld&&) noexcept;
  OwnedWorld(const OwnedWorld& other);
  OwnedWorld& operator=(const OwnedWorld& other);
  ~OwnedWorld();

  PF_EffectWorld& world() { return world_; }
  const PF_EffectWorld& world() const { return world_; }
  PF_EffectWorld* get() { return &world_; }
  const PF_EffectWorld* get() const { return &world_; }
  Depth depth() const { return depth_; }
  int width() const { return world_.width; }
  int height() const { return world_.height; }

  // Pixel (x, y) as the world's pixel type (PF_Pixel8, PF_Pixel16 or PF_PixelFloat); the
  // caller picks the type of the world's depth.
  template <class Px>
  Px& At(int x, int y) {
    return reinterpret_cast<Px*>(static_cast<uint8_t*>(world_.data) + world_.rowbytes * y)[x];
  }
  template <class Px>
  const Px& At(int x, int y) const {
    return reinterpret_cast<const Px*>(static_cast<const uint8_t*>(world_.data) +
                                       world_.rowbytes * y)[x];
  }

  // True while no byte of the row padding has changed since the world was made.
  bool PaddingIntact() const;
  // The pixels alone, row after row without padding: equal worlds compare equal.
  std::vector<uint8_t> Pixels() const;

 private:
  void Point();

  Depth depth_ = Depth::k8;
  std::vector<uint8_t> storage_;
  PF_EffectWorld world_{};
};

}  // namespace tavro::host
