// The pixel server the module reaches: every call counted, failures as codes, worlds made
// and disposed of, suites taken back.
#include <gtest/gtest.h>

#include <functional>

#include "tests/pixels_fixture.h"

namespace tavro::host {
namespace {

// The calls go through the callback table and the suite a module would use, not straight to the
// pixels functions, so the routing and the counting are tested along with the drawing.
TEST_F(PixelServerTest, TheModuleReachesEveryCallAndEachIsCounted) {
  OwnedWorld src(2, 2, Depth::k8), dst(4, 4, Depth::k8);
  const PF_Pixel white{255, 255, 255, 255};
  ASSERT_EQ(utils().fill(ref(), &white, nullptr, src.get()), PF_Err_NONE);
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  // At offset (2, 2) the 2 x 2 source covers only columns and rows 2 and 3 of the destination, so
  // the check of pixel (3, 3) below depends on this call alone.
  ASSERT_EQ(utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                  nullptr, src.get(), &over, nullptr, 2, 2, dst.get()),
            PF_Err_NONE);
  // Twelve equal identity matrices keep the source on columns and rows 0 and 1, so pixel (0, 0)
  // comes from the transform alone and still ends fully opaque. The call must count once however
  // many matrices it carries.
  const std::vector<PF_FloatMatrix> m(12, Translation(0, 0));
  ASSERT_EQ(TransformSuite()->transform_world(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT,
                                              PF_Field_FRAME, src.get(), &over, nullptr, m.data(),
                                              12, true, nullptr, dst.get()),
            PF_Err_NONE);
  EXPECT_EQ(dst.At<PF_Pixel8>(0, 0).alpha, 255);
  EXPECT_EQ(dst.At<PF_Pixel8>(3, 3).alpha, 255);
  EXPECT_EQ(host_.faults().Count(kind::kFill), 1);
  EXPECT_EQ(host_.faults().Count(kind::kTransferRect), 1);
  EXPECT_EQ(host_.faults().Count(kind::kTransformWorld), 1);
  EXPECT_EQ(server_->LastTransform().num_matrices, 12);
  EXPECT_EQ(server_->LastTransform().comp_mode.xfer, PF_Xfer_IN_FRONT);
}

// What the engine cannot do (here: copy a source that is its own destination, wider than any
// world the host makes) comes back to the module as a code; nothing is thrown across.
TEST_F(PixelServerTest, WhatTheEngineCannotDoIsACodeNotAnException) {
  constexpr A_long kWide = 70000;
  std::vector<PF_Pixel8> pixels(kWide, PF_Pixel8{255, 255, 255, 255});
  // This world is put together by hand around the vector, which owns the memory and has to outlive
  // the call. A row is 70000 pixels of 4 bytes, 280000 bytes.
  PF_EffectWorld wide{};
  wide.world_flags = PF_WorldFlag_WRITEABLE;
  wide.data = pixels.data();
  wide.width = kWide;
  wide.height = 1;
  wide.rowbytes = kWide * static_cast<A_long>(sizeof(PF_Pixel8));
  wide.extent_hint = PF_Rect{0, 0, kWide, 1};
  wide.pix_aspect_ratio = {1, 1};
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  // With an offset of 1 the source pixel x lands on x + 1 of the same row, so a plain
  // left-to-right draw would overwrite pixels it has yet to read.
  const PF_Err err =
      utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME, nullptr,
                            &wide, &over, nullptr, 1, 0, &wide);
  // Success is accepted as well as the two error codes: what matters is that the call returns a
  // code, since an exception would end the test before this line.
  EXPECT_TRUE(err == PF_Err_NONE || err == PF_Err_BAD_CALLBACK_PARAM || err == PF_Err_OUT_OF_MEMORY)
      << err;
}

TEST_F(PixelServerTest, AFailedCallReturnsItsCodeAndDrawsNothing) {
  OwnedWorld src(2, 2, Depth::k8), dst(2, 2, Depth::k8);
  const PF_Pixel white{255, 255, 255, 255};
  ASSERT_EQ(pixels::Fill(&white, nullptr, src.get()), PF_Err_NONE);
  const PF_CompositeMode over = Mode(PF_Xfer_IN_FRONT);
  const PF_FloatMatrix id = Translation(0, 0);
  const struct {
    const char* kind;
    std::function<PF_Err()> call;
  } cases[] = {
      {kind::kFill, [&] { return utils().fill(ref(), &white, nullptr, dst.get()); }},
      {kind::kTransferRect,
       [&] {
         return utils().transfer_rect(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT, PF_Field_FRAME,
                                      nullptr, src.get(), &over, nullptr, 0, 0, dst.get());
       }},
      {kind::kTransformWorld,
       [&] {
         return TransformSuite()->transform_world(ref(), PF_Quality_HI, PF_MF_Alpha_STRAIGHT,
                                                  PF_Field_FRAME, src.get(), &over, nullptr, &id, 1,
                                                  true, nullptr, dst.get());
       }},
  };
  for (const auto& c : cases) {
    // Each kind is first called through the module in its own pass, so the 1 hits the call just
    // below and the second call goes through.
    host_.faults().FailNth(c.kind, 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(c.call(), PF_Err_OUT_OF_MEMORY) << c.kind;
    EXPECT_EQ(dst.At<PF_Pixel8>(1, 1).alpha, 0) << c.kind;
    EXPECT_EQ(c.call(), PF_Err_NONE) << c.kind << ": only the first call fails";
    // The call that succeeded has drawn white into dst. Filling with a null colour clears it, or
    // the next case would find alpha 255 where it expects 0.
    ASSERT_EQ(pixels::Fill(nullptr, nullptr, dst.get()), PF_Err_NONE);
  }
}

TEST_F(PixelServerTest, WorldsOfEachFormatAreMadeTheirFormatToldAndDisposedOf) {
  const PF_WorldSuite2* suite = WorldSuite();
  Host::Scope scope(&host_);  // PF_GetPixelFormat finds the host of the running call
  for (PF_PixelFormat f : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    PF_EffectWorld w{};
    ASSERT_EQ(suite->PF_NewWorld(ref(), 5, 3, true, f, &w), PF_Err_NONE);
    EXPECT_EQ(w.width, 5);
    EXPECT_NE(w.data, nullptr);
    PF_PixelFormat got = 0;
    ASSERT_EQ(suite->PF_GetPixelFormat(&w, &got), PF_Err_NONE);
    EXPECT_EQ(got, f);
    EXPECT_EQ(server_->OutstandingWorlds(), 1);
    ASSERT_EQ(suite->PF_DisposeWorld(ref(), &w), PF_Err_NONE);
    EXPECT_EQ(server_->OutstandingWorlds(), 0);
    // The struct is handed in again after its world is gone, and the server must refuse it rather
    // than free the memory twice.
    EXPECT_EQ(suite->PF_DisposeWorld(ref(), &w), PF_Err_BAD_CALLBACK_PARAM) << "twice";
  }
  PF_EffectWorld w{};
  EXPECT_EQ(suite->PF_NewWorld(ref(), 5, 3, true, PF_PixelFormat_INVALID, &w),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite->PF_NewWorld(ref(), -5, 3, true, PF_PixelFormat_ARGB32, &w),
            PF_Err_BAD_CALLBACK_PARAM);
  ASSERT_EQ(suite->PF_NewWorld(ref(), 1, 1, true, PF_PixelFormat_ARGB32, &w), PF_Err_NONE);
  // Refused requests count too: three worlds from the loop, the two bad requests, and the last
  // one.
  EXPECT_EQ(host_.faults().Count(kind::kNewWorld), 3 + 2 + 1);
  // What the module leaves is freed with the server.
}

TEST_F(PixelServerTest, TheServerTakesItsSuitesBackWhenItGoes) {
  server_.reset();
  const void* s = nullptr;
  EXPECT_NE(host_.suites().Acquire(kPFWorldTransformSuite, 1, &s), kSPNoError);
  EXPECT_NE(host_.suites().Acquire(kPFWorldSuite, 2, &s), kSPNoError);
  EXPECT_EQ(host_.pixels(), nullptr);
  OwnedWorld w(1, 1, Depth::k8);
  // The callback table outlives the server, so the module can still make this call. A null colour
  // is valid while a server exists, so the error here comes from its absence.
  EXPECT_EQ(utils().fill(ref(), nullptr, nullptr, w.get()), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
}  // namespace tavro::host
