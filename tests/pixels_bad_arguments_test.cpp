// Bad arguments to fill, transfer_rect and transform_world: a code or nothing drawn, and
// never a write outside a world.
#include <gtest/gtest.h>

#include <limits>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// Every call runs onto the same 6 x 6 dst while the cases table is being built; the loop then
// checks the returned codes, and one comparison with a copy taken beforehand shows whether
// anything was drawn. PF_Err_BAD_CALLBACK_PARAM is expected for arguments that are refused,
// PF_Err_NONE for calls that are accepted but leave nothing to draw.
TEST(BadArguments, GiveACodeOrDrawNothingAndNeverWriteOutsideAWorld) {
  // empty has no columns but three rows, so it stands for a world of zero size that is still
  // accepted, unlike one with no data.
  OwnedWorld src(4, 4, Depth::k8), other_depth(4, 4, Depth::k16), empty(0, 3, Depth::k8);
  std::mt19937 rng(16);
  // Opaque pixels over random ones make a draw that should not happen likely to show in the final
  // comparison.
  FillRandom(src, rng, /*opaque=*/true);
  OwnedWorld dst(6, 6, Depth::k8);
  // Random content matters for the fill rows too: a null colour clears to zero, which would go
  // unseen on a world that was already blank.
  FillRandom(dst, rng);
  // Taken after the random fill and before the table, whose initialisers make the calls; any later
  // and it would already hold what they drew.
  const OwnedWorld before = dst;
  // This copies the world's description, not its pixels: changing a field here leaves dst's own
  // description alone, while a write through one of the copies that keep the data pointer would
  // still land in dst and be noticed.
  PF_EffectWorld no_data = dst.world();
  no_data.data = nullptr;
  PF_EffectWorld short_rows = dst.world();
  // Six pixels of 4 bytes need 24 bytes a row; 23 is the largest count that is still too short.
  short_rows.rowbytes = 6 * 4 - 1;
  PF_EffectWorld no_depth = dst.world();
  // Both depth flags at once contradict each other, so the pixel size cannot be told.
  no_depth.world_flags |= PF_WorldFlag_DEEP | PF_WorldFlag_FLOAT;
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  // Differs from over in one field only, so a refusal can be put down to that field.
  PF_CompositeMode rgb_only = over;
  rgb_only.rgb_only = true;
  const PF_CompositeMode dissolve = Mode(PF_Xfer_DISSOLVE);
  const PF_MaskWorld mask{};
  // Sides are left, top, right, bottom: the first has its left at 4 and right at 1, the second
  // starts past both worlds, and the third ends before column 0.
  const PF_Rect inverted{4, 4, 1, 1}, outside{10, 10, 20, 20}, negative{-9, -9, -1, -1};
  const PF_FloatMatrix id = Translation(0, 0);
  PF_FloatMatrix zero = id, nan = id, huge = id, infinite = id, perspective = id;
  // Both scales zero make the determinant 0, so the map has no inverse.
  zero.mat[0][0] = zero.mat[1][1] = 0;
  nan.mat[1][0] = std::nan("");
  // Each entry is finite, but the determinant, 1e300 * 1e300, overflows a double to infinity.
  huge.mat[0][0] = huge.mat[1][1] = 1e300;
  infinite.mat[2][0] = std::numeric_limits<double>::infinity();
  // A nonzero third column makes the divisor vary with x: 1 at x = 0, but 1.03 at x = 3.
  perspective.mat[0][2] = 0.01;
  // Finite and invertible, but moved beyond any integer the rows are counted in.
  const PF_FloatMatrix far_right = Translation(1e20, 0), far_left = Translation(-1e20, 0),
                       far_down = Translation(0, 1e20), far_up = Translation(0, -1e20);

  // The defaults are accepted values, so each row spoils only what it names. x and y place the
  // corner in the destination; at the largest A_long, adding even the source's width of 4 would
  // overflow.
  const auto transfer = [&](const PF_Rect* r, const PF_EffectWorld* s, const PF_CompositeMode* mode,
                            const PF_MaskWorld* m, A_long x, A_long y, PF_EffectWorld* d,
                            A_long flags = PF_MF_Alpha_STRAIGHT, A_long field = PF_Field_FRAME) {
    return pixels::TransferRect(PF_Quality_HI, flags, field, r, s, mode, m, x, y, d);
  };
  // src2dst tells which way the matrices map; the last row passes false, so the singular matrix is
  // also tried as a map from the destination.
  const auto transform = [&](const PF_EffectWorld* s, const PF_FloatMatrix* m, A_long n,
                             const PF_Rect* r, PF_EffectWorld* d, PF_Boolean src2dst = true) {
    return pixels::TransformWorld(PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, s, &over,
                                  nullptr, m, n, src2dst, r, d);
  };
  const struct {
    const char* what;
    PF_Err want;
    // Holds the result of a call made while this row was initialised, in table order.
    PF_Err got;
  } cases[] = {
      {"fill: no world", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, nullptr)},
      {"fill: no data", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &no_data)},
      {"fill: short rows", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &short_rows)},
      {"fill: two depths", PF_Err_BAD_CALLBACK_PARAM, pixels::Fill(nullptr, nullptr, &no_depth)},
      {"fill: zero-sized world", PF_Err_NONE, pixels::Fill(nullptr, nullptr, empty.get())},
      {"fill: inverted rectangle", PF_Err_NONE, pixels::Fill(nullptr, &inverted, dst.get())},
      {"fill: rectangle outside", PF_Err_NONE, pixels::Fill(nullptr, &outside, dst.get())},
      {"fill: negative rectangle", PF_Err_NONE, pixels::Fill(nullptr, &negative, dst.get())},
      {"transfer: no source", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, nullptr, &over, nullptr, 0, 0, dst.get())},
      {"transfer: no destination", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, nullptr)},
      {"transfer: no mode", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), nullptr, nullptr, 0, 0, dst.get())},
      {"transfer: a mask", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, &mask, 0, 0, dst.get())},
      {"transfer: premultiplied", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, dst.get(), PF_MF_Alpha_PREMUL)},
      {"transfer: unknown field", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &over, nullptr, 0, 0, dst.get(), PF_MF_Alpha_STRAIGHT, 7)},
      {"transfer: rgb only", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &rgb_only, nullptr, 0, 0, dst.get())},
      {"transfer: a mode not drawn", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, src.get(), &dissolve, nullptr, 0, 0, dst.get())},
      {"transfer: two depths", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, other_depth.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: source with short rows", PF_Err_BAD_CALLBACK_PARAM,
       transfer(nullptr, &short_rows, &over, nullptr, 0, 0, src.get())},
      {"transfer: inverted rectangle", PF_Err_NONE,
       transfer(&inverted, src.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: rectangle outside the source", PF_Err_NONE,
       transfer(&outside, src.get(), &over, nullptr, 0, 0, dst.get())},
      {"transfer: corner far right", PF_Err_NONE,
       transfer(nullptr, src.get(), &over, nullptr, std::numeric_limits<A_long>::max(), 0,
                dst.get())},
      {"transfer: corner far up-left", PF_Err_NONE,
       transfer(nullptr, src.get(), &over, nullptr, std::numeric_limits<A_long>::min(),
                std::numeric_limits<A_long>::min(), dst.get())},
      {"transfer: zero-sized source", PF_Err_NONE,
       transfer(nullptr, empty.get(), &over, nullptr, 0, 0, dst.get())},
      {"transform: no matrices", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), nullptr, 1, nullptr, dst.get())},
      {"transform: negative count", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, -1, nullptr, dst.get())},
      {"transform: no source", PF_Err_BAD_CALLBACK_PARAM,
       transform(nullptr, &id, 1, nullptr, dst.get())},
      {"transform: no destination", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, 1, nullptr, nullptr)},
      {"transform: no data", PF_Err_BAD_CALLBACK_PARAM,
       transform(src.get(), &id, 1, nullptr, &no_data)},
      {"transform: none", PF_Err_NONE, transform(src.get(), &id, 0, nullptr, dst.get())},
      {"transform: far right", PF_Err_NONE,
       transform(src.get(), &far_right, 1, nullptr, dst.get())},
      {"transform: far left", PF_Err_NONE, transform(src.get(), &far_left, 1, nullptr, dst.get())},
      {"transform: far down", PF_Err_NONE, transform(src.get(), &far_down, 1, nullptr, dst.get())},
      {"transform: far up", PF_Err_NONE, transform(src.get(), &far_up, 1, nullptr, dst.get())},
      {"transform: zero-sized source", PF_Err_NONE,
       transform(empty.get(), &id, 1, nullptr, dst.get())},
      {"transform: zero-sized destination", PF_Err_NONE,
       transform(src.get(), &id, 1, nullptr, empty.get())},
      {"transform: inverted rectangle", PF_Err_NONE,
       transform(src.get(), &id, 1, &inverted, dst.get())},
      {"transform: rectangle outside", PF_Err_NONE,
       transform(src.get(), &id, 1, &outside, dst.get())},
      {"transform: zero scale", PF_Err_NONE, transform(src.get(), &zero, 1, nullptr, dst.get())},
      {"transform: NaN", PF_Err_NONE, transform(src.get(), &nan, 1, nullptr, dst.get())},
      {"transform: huge scale", PF_Err_NONE, transform(src.get(), &huge, 1, nullptr, dst.get())},
      {"transform: infinite move", PF_Err_NONE,
       transform(src.get(), &infinite, 1, nullptr, dst.get())},
      {"transform: perspective", PF_Err_NONE,
       transform(src.get(), &perspective, 1, nullptr, dst.get())},
      {"transform: singular, from the destination", PF_Err_NONE,
       transform(src.get(), &zero, 1, nullptr, dst.get(), false)},
  };
  // EXPECT rather than ASSERT, so one wrong code does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // One check covers all the rows, so a failure here does not say which call drew.
  EXPECT_EQ(dst.Pixels(), before.Pixels()) << "a refused or empty call drew";
  EXPECT_TRUE(dst.PaddingIntact());
  // src is checked as well because the row with short source rows uses it as the destination.
  EXPECT_TRUE(src.PaddingIntact());
}

}  // namespace
}  // namespace tavro::host
