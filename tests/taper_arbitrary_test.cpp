// The taper curves' arbitrary-data callbacks, end to end through MainEntry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "effect/core/param_index.h"
#include "effect/curve/taper_curve.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "tests/test_module.h"
#include "tests/throwing_allocator.h"

namespace tavro {
namespace {

using Bytes = std::vector<uint8_t>;
using Entries = std::vector<TaperEntry>;

// The refcon is the second tag on a request, next to the id. A request with the right id but a
// refcon one higher is refused in OtherParametersDataIsNotTouched.
void* const kRefcon = reinterpret_cast<void*>(kTaperArbRefcon);
// Stands for "whatever the host left in an output slot" so a test sees it being cleared.
PF_Handle const kStale = reinterpret_cast<PF_Handle>(static_cast<uintptr_t>(0x5a5a5a50));

// Reverses the bytes of each 4-byte word, which turns a record into the other byte order: 14 68 38
// C2 becomes C2 38 68 14. The argument is a copy, so the caller's bytes stay as they were, and a
// tail shorter than 4 bytes is left alone.
Bytes SwapWords(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

// Each helper builds one request with Extra, fills the fields of its selector and sends it through
// Call. The helpers are public because the free function EverySelector and the lambdas in the
// allocation test use them from outside the class.
class TaperArbitraryTest : public ::testing::Test {
 public:
  host::HandleTable& handles() { return host_.handles(); }

  PF_Err Call(PF_ArbParamsExtra& x) {
    return host_.Call(PF_Cmd_ARBITRARY_CALLBACK, nullptr, nullptr, &x);
  }
  // Zeroing first means a field that a helper doesn't set reaches the callback as null or 0. The
  // refcon is written through new_func_params whatever the selector is. That works because every
  // member of the union begins with its refcon, so no helper has to set it again.
  PF_ArbParamsExtra Extra(A_long selector) const {
    PF_ArbParamsExtra x;
    std::memset(&x, 0, sizeof x);
    x.which_function = selector;
    x.id = id_;
    x.u.new_func_params.refconPV = refcon_;
    return x;
  }

  PF_Err New(PF_Handle* out) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_NEW_FUNC);
    x.u.new_func_params.arbPH = out;
    return Call(x);
  }
  PF_Err Dispose(PF_Handle h) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_DISPOSE_FUNC);
    x.u.dispose_func_params.arbH = h;
    return Call(x);
  }
  PF_Err Copy(PF_Handle src, PF_Handle* out) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_COPY_FUNC);
    x.u.copy_func_params.src_arbH = src;
    x.u.copy_func_params.dst_arbPH = out;
    return Call(x);
  }
  PF_Err FlatSize(PF_Handle h, uint64_t* size) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_FLAT_SIZE_FUNC);
    x.u.flat_size_func_params.arbH = h;
    x.u.flat_size_func_params.flat_data_sizePLu = size;
    return Call(x);
  }
  // The size told to the callback is the vector's own, so the caller picks it by sizing the vector
  // beforehand. Nothing here resizes it.
  PF_Err Flatten(PF_Handle h, Bytes* buf) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_FLATTEN_FUNC);
    x.u.flatten_func_params.arbH = h;
    x.u.flatten_func_params.buf_sizeLu = buf->size();
    x.u.flatten_func_params.flat_dataPV = buf->data();
    return Call(x);
  }
  PF_Err Unflatten(const Bytes& flat, PF_Handle* out) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_UNFLATTEN_FUNC);
    x.u.unflatten_func_params.buf_sizeLu = flat.size();
    x.u.unflatten_func_params.flat_dataPV = flat.data();
    x.u.unflatten_func_params.arbPH = out;
    return Call(x);
  }
  PF_Err Interp(PF_Handle left, PF_Handle right, double tF, PF_Handle* out) {
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_INTERP_FUNC);
    x.u.interp_func_params.left_arbH = left;
    x.u.interp_func_params.right_arbH = right;
    x.u.interp_func_params.tF = tF;
    x.u.interp_func_params.interpPH = out;
    return Call(x);
  }
  // The result starts at -1, which is neither EQUAL nor NOT_EQUAL, so a callback that never writes
  // it fails the check. The error goes out separately because a refused comparison still has a
  // result to check.
  A_long Compare(PF_Handle a, PF_Handle b, PF_Err* err = nullptr) {
    A_long result = -1;
    PF_ArbParamsExtra x = Extra(PF_Arbitrary_COMPARE_FUNC);
    x.u.compare_func_params.a_arbH = a;
    x.u.compare_func_params.b_arbH = b;
    x.u.compare_func_params.compareP = &result;
    const PF_Err e = Call(x);
    if (err != nullptr) *err = e;
    return result;
  }

  // A record made by the host, as a project file or another machine would hand it over.
  PF_Handle Record(const Entries& e) {
    // A record is a 16-byte header followed by 8 bytes for each entry, so the 10 entries of kDip4
    // make 96 bytes.
    Bytes b(16 + 8 * e.size());
    // The header counts control points, not entries. Each point but the last is followed by two
    // handles, so n points take 3n - 2 entries: 4 entries give (4 + 2) / 3 = 2 points, 10 give 4
    // and 13 give 5.
    const int32_t header[4] = {static_cast<int32_t>(kTaperMagic), 1,
                               static_cast<int32_t>((e.size() + 2) / 3), 0};
    std::memcpy(b.data(), header, 16);
    std::memcpy(b.data() + 16, e.data(), 8 * e.size());
    return handles().FromBytes(b);
  }
  // The reverse of Record. The handle must hold at least the 16-byte header, because the
  // subtraction is unsigned and would wrap on anything shorter.
  Entries EntriesOf(PF_Handle h) {
    const Bytes b = handles().Bytes(h);
    Entries e((b.size() - 16) / 8);
    std::memcpy(e.data(), b.data() + 16, 8 * e.size());
    return e;
  }
  // The x of every control point of a record.
  std::vector<float> PointsX(PF_Handle h) {
    std::vector<float> x;
    const Entries e = EntriesOf(h);
    // Control points are entries 0, 3, 6 and so on; the two between them are handles.
    for (size_t j = 0; j < e.size(); j += 3) x.push_back(e[j].x);
    return x;
  }
  // EXPECT is used because ASSERT can't return from a function with a value. If New fails, the
  // caller gets whatever it left in the slot, which starts as null.
  PF_Handle Default() {
    PF_Handle h = nullptr;
    EXPECT_EQ(New(&h), PF_Err_NONE);
    return h;
  }

  // GoogleTest makes a new fixture for each test, so each one starts with its own host and no test
  // sees another's live handles.
  host::Host host_{test::BuiltModule()};
  // Extra reads id_ and refcon_ on every call, so a test that changes them changes all the
  // requests it makes afterwards.
  A_short id_ = kTaperArbId;
  void* refcon_ = kRefcon;
};

void ExpectPointsX(const std::vector<float>& got, const std::vector<float>& want) {
  // A failed ASSERT leaves only this helper, not the test that called it. It keeps the loop from
  // reading past the end of the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "point " << i;
}

// The flat 2-point curve, and a 4-point curve that dips in the middle.
const Entries kFlat2 = {{0, 1}, {1 / 3.0f, 1}, {2 / 3.0f, 1}, {1, 1}};
// Control points are at x = 0, 0.3, 0.6 and 1 with y = 1, 0.2, 0.3 and 1; the other six entries
// are handles.
const Entries kDip4 = {{0, 1},    {0.1f, 0.8f}, {0.2f, 0.4f}, {0.3f, 0.2f}, {0.4f, 0.1f},
                       {0.5f, 0}, {0.6f, 0.3f}, {0.7f, 0.5f}, {0.8f, 0.9f}, {1, 1}};

TEST_F(TaperArbitraryTest, NewGivesTheDefaultCurveAndDisposeFreesIt) {
  PF_Handle h = kStale;
  ASSERT_EQ(New(&h), PF_Err_NONE);
  ASSERT_TRUE(handles().Owns(h));
  // 96 = 16 + 8 * 10, so the default curve has 10 entries, which is 4 control points.
  EXPECT_EQ(handles().Size(h), 96u);
  const Entries e = EntriesOf(h);
  for (size_t j = 0; j < e.size(); ++j) {
    EXPECT_FLOAT_EQ(e[j].x, j / 9.0f);
    EXPECT_EQ(e[j].y, 1.0f);
  }
  EXPECT_EQ(Dispose(h), PF_Err_NONE);
  // Zero also covers the temporary handles used while the curve was made, not just the record
  // itself.
  EXPECT_EQ(handles().Live(), 0u);
  EXPECT_EQ(handles().Misuses(), 0);
}

TEST_F(TaperArbitraryTest, FlattensToTheRecordBytes) {
  PF_Handle h = Default();
  uint64_t size = 0;
  ASSERT_EQ(FlatSize(h, &size), PF_Err_NONE);
  EXPECT_EQ(size, 96u);

  Bytes flat(96);
  ASSERT_EQ(Flatten(h, &flat), PF_Err_NONE);
  // The magic in little-endian order, then version 1, 4 points and a zero word.
  const Bytes head = {0x14, 0x68, 0x38, 0xC2, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(flat.begin(), flat.begin() + 16), head);
  EXPECT_EQ(flat, handles().Bytes(h));

  // One byte too few is refused before anything is written. The buffer starts as zeros and a
  // record starts with 0x14, so a partial write would show.
  Bytes small(95);
  EXPECT_EQ(Flatten(h, &small), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(small, Bytes(95));
}

TEST_F(TaperArbitraryTest, UnflattensEitherByteOrder) {
  PF_Handle original = Record(kDip4);
  Bytes flat(96);
  ASSERT_EQ(Flatten(original, &flat), PF_Err_NONE);
  const Bytes big = SwapWords(flat);
  const Bytes big_head = {0xC2, 0x38, 0x68, 0x14, 0, 0, 0, 1, 0, 0, 0, 4};
  ASSERT_EQ(Bytes(big.begin(), big.begin() + 12), big_head);

  // as_const gives both pointers the type const Bytes*; without it the list would mix two pointer
  // types and the loop wouldn't compile. Both forms must end up as the same native-order bytes.
  for (const Bytes* form : {&std::as_const(flat), &big}) {
    PF_Handle h = kStale;
    ASSERT_EQ(Unflatten(*form, &h), PF_Err_NONE);
    EXPECT_EQ(handles().Bytes(h), flat);
    EXPECT_EQ(Compare(h, original), PF_ArbCompare_EQUAL);
  }
  // Unaligned data and a buffer longer than the record are read as well.
  Bytes shifted(1, 0);
  shifted.insert(shifted.end(), big.begin(), big.end());
  shifted.push_back(0);
  PF_ArbParamsExtra x = Extra(PF_Arbitrary_UNFLATTEN_FUNC);
  PF_Handle h = nullptr;
  // The buffer is 1 + 96 + 1 = 98 bytes. Starting at the second byte and passing 97 gives an odd
  // address and one byte more than the record needs.
  x.u.unflatten_func_params.buf_sizeLu = shifted.size() - 1;
  x.u.unflatten_func_params.flat_dataPV = shifted.data() + 1;
  x.u.unflatten_func_params.arbPH = &h;
  ASSERT_EQ(Call(x), PF_Err_NONE);
  EXPECT_EQ(handles().Bytes(h), flat);
}

TEST_F(TaperArbitraryTest, UnflattenRefusesBadDataWithAnEmptySlot) {
  Bytes good(96);
  ASSERT_EQ(Flatten(Record(kDip4), &good), PF_Err_NONE);
  // Overwrites one 32-bit header word in a copy of the good record: word 0 is the magic, 1 the
  // version and 2 the point count.
  auto with_word = [&](size_t word, uint32_t v) {
    Bytes b = good;
    std::memcpy(b.data() + 4 * word, &v, 4);
    return b;
  };
  struct Case {
    const char* what;
    Bytes data;
  };
  // 15 bytes is one short of the header and 95 one short of the whole record. 0xFFFFFFFF is -1
  // when read as signed. The last case claims 5 points, which need 16 + 8 * 13 = 120 bytes where
  // there are 96, and is swapped so that the count has to be checked after it is put in native
  // order.
  const std::vector<Case> cases = {
      {"15 bytes", Bytes(good.begin(), good.begin() + 15)},
      {"95 bytes", Bytes(good.begin(), good.begin() + 95)},
      {"wrong magic", with_word(0, 0x12345678)},
      {"version 2", with_word(1, 2)},
      {"one point", with_word(2, 1)},
      {"101 points", with_word(2, 101)},
      {"negative count", with_word(2, 0xFFFFFFFF)},
      {"swapped, more points than bytes", SwapWords(with_word(2, 5))},
  };
  // The record made for good is still live, so the count is compared with this value and not with
  // zero.
  const size_t live = handles().Live();
  for (const Case& c : cases) {
    PF_Handle h = kStale;
    EXPECT_EQ(Unflatten(c.data, &h), PF_Err_UNRECOGNIZED_PARAM_TYPE) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
  }
  EXPECT_EQ(handles().Live(), live);
}

TEST_F(TaperArbitraryTest, CompareFindsAnyDifference) {
  PF_Handle dip = Record(kDip4);
  PF_Handle copy = kStale;
  ASSERT_EQ(Copy(dip, &copy), PF_Err_NONE);
  ASSERT_NE(copy, dip);
  Entries one_handle = kDip4;
  // Entry 7 is a handle between two control points, so comparing only the control points would
  // miss this change.
  one_handle[7].y = 0.51f;
  Entries with_nan = kDip4;
  with_nan[4].y = std::numeric_limits<float>::quiet_NaN();
  const Entries five = {{0, 1},    {0.1f, 1}, {0.2f, 1}, {0.3f, 1}, {0.4f, 1}, {0.5f, 1}, {0.6f, 1},
                        {0.7f, 1}, {0.8f, 1}, {0.9f, 1}, {1, 1},    {1, 1},    {1, 1}};
  PF_Handle nan = Record(with_nan);
  struct Case {
    const char* what;
    PF_Handle a, b;
    A_long result;
  };
  // The NaN case passes the same handle twice. It rules out both a byte comparison and a shortcut
  // for identical handles, since either would say EQUAL.
  const Case cases[] = {
      {"a copy", dip, copy, PF_ArbCompare_EQUAL},
      {"itself", dip, dip, PF_ArbCompare_EQUAL},
      {"4 and 5 points", Default(), Record(five), PF_ArbCompare_NOT_EQUAL},
      {"one handle's y", dip, Record(one_handle), PF_ArbCompare_NOT_EQUAL},
      {"a NaN and itself", nan, nan, PF_ArbCompare_NOT_EQUAL},
  };
  for (const Case& c : cases) {
    PF_Err err = -1;
    EXPECT_EQ(Compare(c.a, c.b, &err), c.result) << c.what;
    EXPECT_EQ(err, PF_Err_NONE) << c.what;
  }
  PF_Err err = 0;
  EXPECT_EQ(Compare(dip, nullptr, &err), PF_ArbCompare_NOT_EQUAL);
  EXPECT_EQ(err, PF_Err_UNRECOGNIZED_PARAM_TYPE);
}

TEST_F(TaperArbitraryTest, InterpolationFirstEqualisesThePointCounts) {
  PF_Handle flat = Record(kFlat2);
  PF_Handle dip = Record(kDip4);
  PF_Handle at0 = kStale;
  ASSERT_EQ(Interp(flat, dip, 0.0, &at0), PF_Err_NONE);
  // Split at the middle, then the first of the two equal halves.
  ExpectPointsX(PointsX(at0), {0, 0.25f, 0.5f, 1});
  // Splitting a level curve leaves it level, so the added points and handles keep y = 1.
  for (const TaperEntry& e : EntriesOf(at0)) EXPECT_EQ(e.y, 1.0f);

  PF_Handle at1 = nullptr;
  ASSERT_EQ(Interp(flat, dip, 1.0, &at1), PF_Err_NONE);
  const Entries right = EntriesOf(at1);
  for (size_t j = 0; j < kDip4.size(); ++j) {
    EXPECT_FLOAT_EQ(right[j].x, kDip4[j].x) << j;
    EXPECT_FLOAT_EQ(right[j].y, kDip4[j].y) << j;
  }

  PF_Handle half = nullptr;
  ASSERT_EQ(Interp(flat, dip, 0.5, &half), PF_Err_NONE);
  // At tF = 0 the result is the left curve after its splits, so at0 serves as the left side here.
  // Entry 3, for example, must be at x = (0.25 + 0.3) / 2 = 0.275 and y = (1 + 0.2) / 2 = 0.6.
  const Entries left = EntriesOf(at0), mid = EntriesOf(half);
  for (size_t j = 0; j < mid.size(); ++j) {
    EXPECT_FLOAT_EQ(mid[j].x, (left[j].x + kDip4[j].x) / 2) << j;
    EXPECT_FLOAT_EQ(mid[j].y, (left[j].y + kDip4[j].y) / 2) << j;
  }

  // The longer side may be on the left as well.
  PF_Handle back = nullptr;
  ASSERT_EQ(Interp(dip, flat, 1.0, &back), PF_Err_NONE);
  ExpectPointsX(PointsX(back), {0, 0.25f, 0.5f, 1});
}

TEST_F(TaperArbitraryTest, InterpolationOfEqualCurvesIsThatCurve) {
  PF_Handle dip = Record(kDip4);
  // 1.7 lies beyond the right curve, but with equal sides there is no difference to carry further.
  for (double tF : {0.0, 0.3, 0.5, 1.0, 1.7}) {
    PF_Handle h = nullptr;
    ASSERT_EQ(Interp(dip, dip, tF, &h), PF_Err_NONE);
    EXPECT_EQ(Compare(h, dip), PF_ArbCompare_EQUAL) << tF;
  }
}

TEST_F(TaperArbitraryTest, InterpolationFallsBackToTheLeftCurveWhenItCannotSplit) {
  // Every segment 0.03 wide or less, so the pick is the default index n / 2, which a
  // 2-point curve does not have.
  PF_Handle narrow = Record({{0, 1}, {0.01f, 0.5f}, {0.02f, 0.5f}, {0.02f, 1}});
  PF_Handle h = kStale;
  // The result keeps the left curve's 2 points and the call reports no error, although the other
  // side has 4.
  ASSERT_EQ(Interp(narrow, Record(kDip4), 0.5, &h), PF_Err_NONE);
  EXPECT_EQ(Compare(h, narrow), PF_ArbCompare_EQUAL);
}

// Each handle the callbacks ask for is refused in turn. A refused split during
// interpolation gives the left curve; every other refusal is reported as 4 with the output
// slot empty. Either way nothing is left allocated.
TEST_F(TaperArbitraryTest, RefusedHandlesAreReportedWithoutLeaks) {
  PF_Handle flat = Record(kFlat2);
  PF_Handle dip = Record(kDip4);
  Bytes flat_bytes = handles().Bytes(dip);
  struct Case {
    const char* what;
    int k;  // the refused allocation
    PF_Err (*call)(TaperArbitraryTest&, PF_Handle flat, PF_Handle dip, const Bytes&, PF_Handle*);
    PF_Err result;
  };
  // Without captures this lambda converts to the plain function pointer in Case, which is why the
  // curves are passed as arguments. Going from 2 points to 4 takes two splits, so the allocations
  // are left, right, two splits and the result.
  auto interp = [](TaperArbitraryTest& t, PF_Handle l, PF_Handle r, const Bytes&, PF_Handle* o) {
    return t.Interp(l, r, 0.5, o);
  };
  const Case cases[] = {
      {"new: entries", 1, [](auto& t, auto, auto, auto&, auto o) { return t.New(o); }, 4},
      {"new: record", 2, [](auto& t, auto, auto, auto&, auto o) { return t.New(o); }, 4},
      {"copy: entries", 1, [](auto& t, auto, auto d, auto&, auto o) { return t.Copy(d, o); }, 4},
      {"copy: record", 2, [](auto& t, auto, auto d, auto&, auto o) { return t.Copy(d, o); }, 4},
      {"unflatten: entries", 1,
       [](auto& t, auto, auto, auto& b, auto o) { return t.Unflatten(b, o); }, 4},
      {"unflatten: record", 2,
       [](auto& t, auto, auto, auto& b, auto o) { return t.Unflatten(b, o); }, 4},
      {"interp: left", 1, interp, 4},
      {"interp: right", 2, interp, 4},
      {"interp: first split", 3, interp, 0},
      {"interp: second split", 4, interp, 0},
      {"interp: result", 5, interp, 4},
  };
  for (const Case& c : cases) {
    // Counted again for each case, because the interpolations that succeed leave their output
    // allocated.
    const size_t live = handles().Live();
    PF_Handle out = kStale;
    // Set just before the call and cleared right after it, so only the call's own allocations are
    // counted towards k.
    host_.faults().FailNth(host::kind::kHandleNew, c.k);
    EXPECT_EQ(c.call(*this, flat, dip, flat_bytes, &out), c.result) << c.what;
    host_.faults().Clear();
    if (c.result == PF_Err_NONE) {
      // Even when the second split is the one refused, the result must be the original 2-point
      // curve and not the 3-point one left by the first split.
      EXPECT_EQ(Compare(out, flat), PF_ArbCompare_EQUAL) << c.what;
      EXPECT_EQ(handles().Live(), live + 1) << c.what;
    } else {
      EXPECT_EQ(out, nullptr) << c.what;
      EXPECT_EQ(handles().Live(), live) << c.what;
    }
  }
}

// A host whose allocator throws (the headless host's own can) has the exception stopped at
// the callback, reported as 4, with the temporary curves' handles given back.
TEST_F(TaperArbitraryTest, ExceptionsBecomeOutOfMemory) {
  test::ThrowingNewHandle throwing(host_.In());
  PF_Handle dip = Record(kDip4);
  for (int k : {1, 2}) {
    const size_t live = handles().Live();
    PF_Handle out = kStale;
    // Set after the record is made, so k counts from Copy's own allocations: 1 is the entries, 2
    // the record.
    throwing.ThrowAt(k);
    EXPECT_EQ(Copy(dip, &out), PF_Err_OUT_OF_MEMORY) << k;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(handles().Live(), live);
    // The source must be unlocked as well when the exception cuts the copy short.
    EXPECT_EQ(handles().Locks(dip), 0);
  }
}

// Every selector, through the helpers, leaving whatever a refusal must not touch.
PF_Err EverySelector(TaperArbitraryTest& t, A_long selector, PF_Handle h, PF_Handle* slot) {
  // A valid record of the exact size, used as the buffer for FLATTEN and the data for UNFLATTEN,
  // so that a refusal can't come from bad bytes or a short buffer.
  Bytes flat = t.handles().Bytes(h);
  uint64_t size = 0;
  switch (selector) {
    case PF_Arbitrary_NEW_FUNC:
      return t.New(slot);
    case PF_Arbitrary_DISPOSE_FUNC:
      return t.Dispose(h);
    case PF_Arbitrary_COPY_FUNC:
      return t.Copy(h, slot);
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      return t.FlatSize(h, &size);
    case PF_Arbitrary_FLATTEN_FUNC:
      return t.Flatten(h, &flat);
    case PF_Arbitrary_UNFLATTEN_FUNC:
      return t.Unflatten(flat, slot);
    case PF_Arbitrary_INTERP_FUNC:
      return t.Interp(h, h, 0.5, slot);
    case PF_Arbitrary_COMPARE_FUNC: {
      PF_Err err = 0;
      t.Compare(h, h, &err);
      return err;
    }
    // Printing, scanning and unknown selectors have no helper and go out with only the id and
    // refcon set.
    default: {
      PF_ArbParamsExtra x = t.Extra(selector);
      return t.Call(x);
    }
  }
}

TEST_F(TaperArbitraryTest, OtherParametersDataIsNotTouched) {
  PF_Handle h = Default();
  const size_t live = handles().Live();
  // Changed only after Default has made its curve, so h is a real curve that a wrongly accepted
  // DISPOSE would free.
  id_ = 556;
  // 0 to 10 are the SDK's selectors and 11 is one past them. With a foreign id even 11 is refused,
  // while under the curve's own id it returns 0.
  for (A_long selector = 0; selector <= 11; ++selector) {
    PF_Handle slot = kStale;
    EXPECT_EQ(EverySelector(*this, selector, h, &slot), PF_Err_UNRECOGNIZED_PARAM_TYPE) << selector;
    EXPECT_EQ(slot, kStale) << selector;
  }
  EXPECT_EQ(handles().Live(), live);  // not even DISPOSE acted

  // The right id with a foreign refcon: refused before acting; only UNFLATTEN has cleared
  // its slot by then.
  id_ = kTaperArbId;
  refcon_ = reinterpret_cast<void*>(kTaperArbRefcon + 1);
  for (A_long selector = PF_Arbitrary_NEW_FUNC; selector <= PF_Arbitrary_COMPARE_FUNC; ++selector) {
    PF_Handle slot = kStale;
    EXPECT_EQ(EverySelector(*this, selector, h, &slot), PF_Err_UNRECOGNIZED_PARAM_TYPE) << selector;
    EXPECT_EQ(slot, selector == PF_Arbitrary_UNFLATTEN_FUNC ? nullptr : kStale) << selector;
  }
  EXPECT_EQ(handles().Live(), live);
}

TEST_F(TaperArbitraryTest, CurvesHaveNoTextForm) {
  PF_Handle h = Default();
  // 77 and "keep" are markers: the print selectors report success, yet must leave the size and the
  // text as they were.
  uint64_t print_size = 77;
  char text[8] = "keep";
  struct Case {
    A_long selector;
    PF_Err result;
  };
  for (Case c : {Case{PF_Arbitrary_PRINT_SIZE_FUNC, 0}, Case{PF_Arbitrary_PRINT_FUNC, 0},
                 Case{PF_Arbitrary_SCAN_FUNC, PF_Err_CANNOT_PARSE_KEYFRAME_TEXT}, Case{11, 0},
                 Case{-1, 0}}) {
    PF_ArbParamsExtra x = Extra(c.selector);
    // PRINT gets its own fields because it takes a buffer and its size; the other selectors are
    // all sent with the print-size fields.
    if (c.selector == PF_Arbitrary_PRINT_FUNC) {
      x.u.print_func_params.arbH = h;
      x.u.print_func_params.print_sizeLu = sizeof text;
      x.u.print_func_params.print_bufferPC = text;
    } else {
      x.u.print_size_func_params.arbH = h;
      x.u.print_size_func_params.print_sizePLu = &print_size;
    }
    EXPECT_EQ(Call(x), c.result) << c.selector;
  }
  EXPECT_EQ(print_size, 77u);
  EXPECT_STREQ(text, "keep");
}

}  // namespace
}  // namespace tavro
