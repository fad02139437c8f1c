/*
 * Fills rectangles with a colour and composites one world's rectangle onto another, at 8, 16 or 32
 * bits a channel. Fill overwrites pixels, through pixman where it can and pixel by pixel
 * otherwise. TransferRect checks its arguments, works out the offset and the clipped destination
 * box, copies an overlapping source, and hands over to CompositeMoved for the depth. That function
 * takes its row compositor from the transfer mode and runs it over bands of rows.
 */
#include "host/pixels/pixel_ops.h"

#include <pixman.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/pixels/draw_call.h"
#include "host/pixels/pixel_math.h"
#include "host/pixels/row_bands.h"
#include "host/pixels/transfer_modes.h"

namespace tavro::host::pixels {
namespace {

// The colour as stored at the world's depth, in the world's bytes.
void ColourBytes(const PF_Pixel& c, Depth depth, uint8_t* out) {
  const uint8_t argb[4] = {c.alpha, c.red, c.green, c.blue};
  for (int i = 0; i < 4; ++i) {
    if (depth == Depth::k8) {
      out[i] = argb[i];
    } else if (depth == Depth::k16) {
      // Rounds v * 32768 / 255 to nearest in integers, as half the divisor is added first: 128
      // gives 8388863 / 510 = 16448, and 255 gives exactly 32768.
      const auto v = static_cast<uint16_t>((argb[i] * 32768 * 2 + 255) / 510);
      std::memcpy(out + 2 * i, &v, 2);
    } else {
      const float v = argb[i] / 255.0f;
      std::memcpy(out + 4 * i, &v, 4);
    }
  }
}

// pixman fills 32-bit words; a pixel of 8 or 16 bytes whose words are all alike (the
// transparent black of every clear) is a run of such words too.
bool FillWithPixman(const WorldView& w, const Box& b, const uint8_t* pixel) {
  const int words = w.Bytes() / 4;
  uint32_t word;
  std::memcpy(&word, pixel, 4);
  // pixman repeats a single word, so a pixel whose words differ is left to the caller's own loop.
  for (int i = 1; i < words; ++i) {
    if (std::memcmp(pixel + 4 * i, pixel, 4) != 0) return false;
  }
  if (reinterpret_cast<uintptr_t>(w.data) % 4 != 0 || w.rowbytes % 4 != 0) return false;
  // pixman counts the stride, x and width in 32-bit units here, hence the factor words: at 16 bits
  // a box 10 pixels wide is 20 units. It may also decline, and then returns false.
  return pixman_fill(reinterpret_cast<uint32_t*>(w.data), static_cast<int>(w.rowbytes / 4), 32,
                     static_cast<int>(b.x0 * words), static_cast<int>(b.y0),
                     static_cast<int>((b.x1 - b.x0) * words), static_cast<int>(b.y1 - b.y0), word);
}

}  // namespace

// Prefers a compositor that works on the stored pixels directly; without one, each row is
// premultiplied into a buffer and composited from there. The mode must be one that CompositorFor
// knows, since its result is dereferenced unchecked, and CheckDraw ensures this for TransferRect.
template <class Px>
void CompositeMoved(const WorldView& s, const WorldView& d, const Box& to, int64_t dx, int64_t dy,
                    PF_TransferMode mode, double scale) {
  using P = Pixel<Px>;
  using V = typename P::V;
  const int n = static_cast<int>(to.x1 - to.x0);
  // Byte offset in a source row of the pixel that lands on column to.x0: with to.x0 = 30 and dx =
  // 20 it is pixel 10.
  const int64_t first = (to.x0 - dx) * int64_t{sizeof(Px)};
  if (const auto stored = StoredCompositorFor<Px>(mode)) {
    ForRowBands(to.y0, to.y1, n, [&](int64_t y_from, int64_t y_to) {
      for (int64_t y = y_from; y < y_to; ++y) {
        uint8_t* out = d.Row(static_cast<int>(y)) + to.x0 * int64_t{sizeof(Px)};
        // The next row is fetched ahead only while it belongs to this band, so no address beyond
        // the band's last row is formed.
        if (y + 1 < y_to) PrefetchRow(out + d.rowbytes, n * int64_t{sizeof(Px)});
        (*stored)(s.Row(static_cast<int>(y - dy)) + first, out, n,
                  static_cast<typename P::W>(scale));
      }
    });
    return;
  }
  const CompositeSpan<Px> composite = *CompositorFor<Px>(mode);
  ForRowBands(to.y0, to.y1, n, [&](int64_t y_from, int64_t y_to) {
    // Each band has its own buffer, reused for its rows. It starts uninitialised, which is fine
    // because all n entries are written before composite reads them.
    const auto row = std::make_unique_for_overwrite<V[]>(static_cast<size_t>(n));
    for (int64_t y = y_from; y < y_to; ++y) {
      const uint8_t* from = s.Row(static_cast<int>(y - dy)) + first;
      for (int i = 0; i < n; ++i, from += sizeof(Px)) row[i] = Premultiplied<Px>(from);
      composite(row.get(), d.Row(static_cast<int>(y)) + to.x0 * int64_t{sizeof(Px)}, n,
                static_cast<typename P::W>(scale));
    }
  });
}

// The header only declares the template, so other source files link against these three
// instantiations.
template void CompositeMoved<PF_Pixel8>(const WorldView&, const WorldView&, const Box&, int64_t,
                                        int64_t, PF_TransferMode, double);
template void CompositeMoved<PF_Pixel16>(const WorldView&, const WorldView&, const Box&, int64_t,
                                         int64_t, PF_TransferMode, double);
template void CompositeMoved<PF_PixelFloat>(const WorldView&, const WorldView&, const Box&, int64_t,
                                            int64_t, PF_TransferMode, double);

// The 8-bit table answers for every depth, so a mode added there needs a compositor at 16 and 32
// bits too.
bool DrawsTransferMode(PF_TransferMode mode) { return CompositorFor<PF_Pixel8>(mode).has_value(); }

PF_Err Fill(const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world) {
  WorldView w;
  if (PF_Err err = ViewOf(world, &w)) return err;
  const Box b = ClipToWorld(rect, w.width, w.height);
  if (b.Empty()) return PF_Err_NONE;
  uint8_t pixel[16];
  // A null colour clears to transparent black.
  ColourBytes(color != nullptr ? *color : PF_Pixel{0, 0, 0, 0}, w.depth, pixel);
  if (FillWithPixman(w, b, pixel)) return PF_Err_NONE;
  const int bytes = w.Bytes();
  for (int64_t y = b.y0; y < b.y1; ++y) {
    uint8_t* p = w.Row(static_cast<int>(y)) + b.x0 * bytes;
    for (int64_t x = b.x0; x < b.x1; ++x, p += bytes) std::memcpy(p, pixel, bytes);
  }
  return PF_Err_NONE;
}

PF_Err TransferRect(A_long, A_long m_flags, A_long field, const PF_Rect* src_rect,
                    const PF_EffectWorld* src, const PF_CompositeMode* comp_mode,
                    const PF_MaskWorld* mask, A_long dest_x, A_long dest_y, PF_EffectWorld* dst) {
  WorldView s, d;
  if (PF_Err err = ViewOf(src, &s)) return err;
  if (PF_Err err = ViewOf(dst, &d)) return err;
  if (PF_Err err = CheckDraw(m_flags, field, comp_mode, mask, s, d)) return err;
  const double opacity = OpacityAt(d.depth, *comp_mode);
  // Tested after the checks, so a bad call still reports its error even at zero opacity.
  if (!(opacity > 0)) return PF_Err_NONE;
  // Source pixel (x, y) lands on (x + dx, y + dy); the rectangle's corner on the destination
  // corner even where the rectangle reaches outside the source.
  const Box asked = src_rect != nullptr
                        ? Box{src_rect->left, src_rect->top, src_rect->right, src_rect->bottom}
                        : Box{0, 0, s.width, s.height};
  const Box from = ClipToWorld(src_rect, s.width, s.height);
  // The offset comes from the unclipped corner: with left = -10 and dest_x = 20, dx is 30, so
  // source column 0 lands on column 30, not 20.
  const int64_t dx = int64_t{dest_x} - asked.x0, dy = int64_t{dest_y} - asked.y0;
  const Box to{std::max<int64_t>(from.x0 + dx, 0), std::max<int64_t>(from.y0 + dy, 0),
               std::min<int64_t>(from.x1 + dx, d.width), std::min<int64_t>(from.y1 + dy, d.height)};
  if (from.Empty() || to.Empty()) return PF_Err_NONE;
  // Declared outside the if so that the copied pixels live until the drawing below is done.
  // Without the copy, rows already composited could be read again as source.
  std::optional<SourceCopy> copy;
  if (Overlap(s, d)) copy.emplace(&s);
  // Premultiplied pixels are in channel units, so dividing the opacity by kMax also brings them to
  // 0 .. 1: full opacity at 8 bits is a scale of 1 / 255.
  switch (d.depth) {
    case Depth::k8:
      CompositeMoved<PF_Pixel8>(s, d, to, dx, dy, comp_mode->xfer,
                                opacity / Pixel<PF_Pixel8>::kMax);
      break;
    case Depth::k16:
      CompositeMoved<PF_Pixel16>(s, d, to, dx, dy, comp_mode->xfer,
                                 opacity / Pixel<PF_Pixel16>::kMax);
      break;
    case Depth::k32:
      CompositeMoved<PF_PixelFloat>(s, d, to, dx, dy, comp_mode->xfer,
                                    opacity / Pixel<PF_PixelFloat>::kMax);
      break;
  }
  return PF_Err_NONE;
}

}  // namespace tavro::host::pixels
