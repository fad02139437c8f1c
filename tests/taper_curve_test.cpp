// TaperCurve through the host's handle callbacks, and TaperTable on plain entries.
#include "effect/curve/taper_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/core/effect_context.h"
#include "effect/curve/taper_table.h"
#include "host/core/host.h"
#include "host/core/module.h"
#include "tests/test_module.h"

namespace tavro {
namespace {

using Entries = std::vector<TaperEntry>;

// x linear along every segment (so x(t) is the sample position itself), y free.
Entries EvenX(const std::vector<float>& ys) {
  // Each value lands at j / (count - 1), so ten values give x = 0, 1/9, 2/9 and so on up to 1. At
  // least two values are needed, because the spacing divides by count - 1.
  Entries e;
  const auto last = static_cast<float>(ys.size() - 1);
  for (size_t j = 0; j < ys.size(); ++j) e.push_back({static_cast<float>(j) / last, ys[j]});
  return e;
}

// Neighbouring segments share their end point, so n points take 3n - 2 entries. This inverts that:
// 4 entries are 2 points, 10 are 4 and 301 are 101.
int32_t PointsOf(const Entries& e) { return static_cast<int32_t>((e.size() + 2) / 3); }

// The chain's y at x for a curve whose x is linear in every segment, in double precision.
double ReferenceY(const Entries& e, double x) {
  // Because x is linear in each segment, the segment and its parameter t follow from x directly
  // and no root has to be solved. The result is only right for curves with evenly spaced x, such
  // as those from EvenX.
  const int segments = PointsOf(e) - 1;
  // Without the min, x = 1 on three segments would pick segment 3, past the end. Clamped to 2 it
  // leaves t = 1, which yields the last entry's y.
  int seg = std::min(static_cast<int>(x * segments), segments - 1);
  const double t = x * segments - seg;
  // The stride is 3 although four entries are read, since a segment's last entry is also the first
  // of the next one.
  const TaperEntry* p = &e[3 * seg];
  const double mt = 1 - t;
  return mt * mt * mt * p[0].y + 3 * t * mt * mt * p[1].y + 3 * t * t * mt * p[2].y +
         t * t * t * p[3].y;
}

TEST(TaperTable, FlatCurveBuildsNoTableAndGivesOneEverywhere) {
  TaperTable table;
  const Entries flat = EvenX(std::vector<float>(10, 1.0f));  // the default curve
  table.Build(flat.data(), 4, kTaperTableIntervals);
  EXPECT_TRUE(table.empty());
  // Positions outside 0 to 1 are included because a lookup in an empty table must give 1 for them
  // as well.
  for (float x : {-3.0f, 0.0f, 0.25f, 0.5f, 1.0f, 7.0f}) EXPECT_EQ(table.Lookup(x), 1.0f) << x;
}

TEST(TaperTable, OneHandleBelowOneIsEnoughForATable) {
  Entries e = EvenX(std::vector<float>(10, 1.0f));
  // Entry 1 is a handle of the first segment, which covers x from 0 to 1/3. At x = 0.05 t is 0.15,
  // so y drops by 3 * 0.15 * 0.85 * 0.85 * 0.01, about 0.003. At 0.9 the last segment is still
  // flat, so exactly 1 is expected there.
  e[1].y = 0.99f;
  TaperTable table;
  table.Build(e.data(), 4, kTaperTableIntervals);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.N(), 300);
  // N counts intervals, so there is one more sample than N: both ends, x = 0 and x = 1, are
  // stored.
  EXPECT_EQ(table.values().size(), 301u);
  EXPECT_LT(table.Lookup(0.05f), 1.0f);
  EXPECT_EQ(table.Lookup(0.9f), 1.0f);
}

TEST(TaperTable, DiagonalCurveSamplesItsPositions) {
  const Entries diagonal = {{0, 0}, {1 / 3.0f, 1 / 3.0f}, {2 / 3.0f, 2 / 3.0f}, {1, 1}};
  TaperTable table;
  table.Build(diagonal.data(), 2, kTaperTableIntervals);
  ASSERT_EQ(table.N(), 300);
  for (int k = 0; k <= 300; ++k) EXPECT_NEAR(table.values()[k], k / 300.0, 1e-6) << k;
}

TEST(TaperTable, SamplesTheBezierChain) {
  // Three segments with y moving both ways, against the chain evaluated in double.
  const Entries e = EvenX({1, 0.2f, 0.9f, 0.5f, 0.0f, 0.3f, 1.0f, 0.7f, 0.1f, 0.6f});
  TaperTable table;
  table.Build(e.data(), PointsOf(e), kTaperTableIntervals);
  ASSERT_EQ(table.N(), 300);
  for (int k = 0; k <= 300; ++k) {
    EXPECT_NEAR(table.values()[k], ReferenceY(e, k / 300.0), 2e-6) << "k = " << k;
  }
}

TEST(TaperTable, LookupClampsAndInterpolates) {
  const Entries e = EvenX({1, 0.2f, 0.9f, 0.5f});
  TaperTable table;
  table.Build(e.data(), 2, kTaperTableIntervals);
  const std::vector<float>& T = table.values();
  // 0.5 * 300 is exactly 150, so the lookup falls on a sample and must return it without any
  // rounding from interpolation.
  EXPECT_EQ(table.Lookup(0.5f), T[150]);
  EXPECT_EQ(table.Lookup(-0.5f), T[0]);
  EXPECT_EQ(table.Lookup(1.0f), T[300]);
  EXPECT_EQ(table.Lookup(7.0f), T[300]);
  // A NaN position fails every ordered comparison, so the clamp has to be one that sends it to the
  // first sample and not on to an index computed from NaN.
  EXPECT_EQ(table.Lookup(std::numeric_limits<float>::quiet_NaN()), T[0]);
  EXPECT_FLOAT_EQ(table.Lookup(150.5f / 300), (T[150] + T[151]) / 2);
  // The largest float below 1 is the hardest case for the upper end: scaled by 300 it may round up
  // to 300 itself, and the lookup must still not read a sample after the last.
  EXPECT_NEAR(table.Lookup(std::nextafter(1.0f, 0.0f)), T[300], 1e-5);
}

TEST(TaperTable, RebuildReplacesAndUnreadableCurvesLeaveItEmpty) {
  const Entries e = EvenX({1, 0.2f, 0.9f, 0.5f});
  Entries nan = e;
  nan[2].x = std::numeric_limits<float>::quiet_NaN();
  Entries inf = e;
  inf[1].y = -std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    const TaperEntry* entries;
    int32_t n;
    int32_t N;
  };
  // The "101 points" case passes an array of only four entries, so Build has to refuse the count
  // before it reads any entry. The NaN and infinity cases show that both x and y are checked, at
  // handles as well as at points.
  for (const Case& c :
       {Case{"no entries", nullptr, 2, 300}, Case{"one point", e.data(), 1, 300},
        Case{"101 points", e.data(), 101, 300}, Case{"N = 0", e.data(), 2, 0},
        Case{"NaN x", nan.data(), 2, 300}, Case{"infinite y", inf.data(), 2, 300}}) {
    TaperTable table;
    // The table is filled first, so each case shows that a refused Build also drops the earlier
    // samples and does not leave the old curve in use.
    table.Build(e.data(), 2, 300);
    ASSERT_FALSE(table.empty());
    table.Build(c.entries, c.n, c.N);
    EXPECT_TRUE(table.empty()) << c.what;
    EXPECT_EQ(table.Lookup(0.3f), 1.0f) << c.what;
  }
}

// Records from elsewhere may have x decreasing; the table must stay on the curve's values
// and never read outside its arrays (the sanitizer build checks the latter).
TEST(TaperTable, ForeignRecordsWithDecreasingXStayBounded) {
  struct Case {
    const char* what;
    Entries entries;
  };
  const std::vector<Case> cases = {
      {"reversed", {{1, 0.2f}, {0.7f, 0.9f}, {0.3f, 0.1f}, {0, 0.6f}}},
      {"zigzag",
       {{0, 0}, {0.6f, 0.5f}, {0.2f, 1}, {0.8f, 0.3f}, {0.1f, 0.8f}, {0.9f, 0.2f}, {0.4f, 0.6f}}},
      {"all at one x", {{0.5f, 0}, {0.5f, 1}, {0.5f, 0.4f}, {0.5f, 0.7f}}},
      {"starts late, ends early", {{0.6f, 0.3f}, {0.65f, 0.4f}, {0.7f, 0.5f}, {0.75f, 0.6f}}},
  };
  for (const Case& c : cases) {
    TaperTable table;
    table.Build(c.entries.data(), PointsOf(c.entries), kTaperTableIntervals);
    ASSERT_EQ(table.N(), 300) << c.what;
    float lo = 1, hi = 0;
    // A Bezier segment never leaves the range of its control values, so the smallest and largest y
    // bound every sample whatever x does. Starting from lo = 1 and hi = 0 works because the y
    // values in these cases lie within 0 to 1.
    for (const TaperEntry& e : c.entries) lo = std::min(lo, e.y), hi = std::max(hi, e.y);
    for (int k = 0; k <= 300; ++k) {
      const float v = table.values()[k];
      EXPECT_TRUE(v >= lo - 1e-6f && v <= hi + 1e-6f) << c.what << " k = " << k << ": " << v;
    }
  }
}

// A TaperCurve against the headless host's handles, with allocation faults on request.
class TaperCurveTest : public ::testing::Test {
 protected:
  host::HandleTable& handles() { return host_.handles(); }
  PF_InData* in() { return &host_.In(); }

  static Entries Of(const TaperCurve& c) {
    // The entries are copied out, so a snapshot taken before an operation stays as it was when the
    // curve later changes or moves its storage.
    return Entries(c.entries(), c.entries() + c.EntryCount());
  }

  // A record with whatever header and entries a test wants, made by the host itself.
  PF_Handle Record(uint32_t magic, int32_t version, int32_t n, const Entries& e, size_t size = 0) {
    // A record is a 16-byte header of four 32-bit words followed by 8 bytes per entry, two floats.
    // The count n is written as given and not checked against e, so a test can make the header and
    // the contents disagree.
    std::vector<uint8_t> bytes(16 + 8 * e.size());
    const int32_t header[4] = {static_cast<int32_t>(magic), version, n, 0};
    std::memcpy(bytes.data(), header, 16);
    if (!e.empty()) std::memcpy(bytes.data() + 16, e.data(), 8 * e.size());
    // A size other than 0 cuts or pads the bytes after they are written, leaving the header's
    // count unchanged. Zero keeps the natural length.
    if (size != 0) bytes.resize(size);
    return handles().FromBytes(bytes);
  }
  PF_Handle Record(const Entries& e) { return Record(kTaperMagic, 1, PointsOf(e), e); }

  // The host must stay declared before scope_, which holds a pointer to it: members are built in
  // order of declaration and destroyed in reverse, so the scope ends while the host still exists.
  host::Host host_{test::BuiltModule()};
  host::Host::Scope scope_{&host_};
};

void ExpectEntries(const Entries& got, const Entries& want) {
  // A failed ASSERT in a helper leaves only the helper. It stops the loop from indexing past the
  // shorter list, but the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t j = 0; j < want.size(); ++j) {
    EXPECT_FLOAT_EQ(got[j].x, want[j].x) << "entry " << j;
    EXPECT_FLOAT_EQ(got[j].y, want[j].y) << "entry " << j;
  }
}

TEST_F(TaperCurveTest, ResetMakesAFlatCurveOfClampedSize) {
  struct Case {
    int32_t asked, points;
  };
  // Sizes are clamped to 2 through 101, so 0 gives the smallest curve and 500 gives 101 points,
  // which is 301 entries.
  for (Case c : {Case{0, 2}, Case{2, 2}, Case{4, 4}, Case{100, 100}, Case{500, 101}}) {
    TaperCurve curve(in());
    ASSERT_EQ(curve.Reset(c.asked), PF_Err_NONE);
    EXPECT_EQ(curve.n(), c.points) << c.asked;
    EXPECT_TRUE(curve.modified());
    const Entries e = Of(curve);
    ASSERT_EQ(e.size(), static_cast<size_t>(3 * c.points - 2));
    for (size_t j = 0; j < e.size(); ++j) {
      EXPECT_FLOAT_EQ(e[j].x, static_cast<float>(j) / static_cast<float>(e.size() - 1));
      EXPECT_EQ(e[j].y, 1.0f);
    }
  }
  // Each curve went out of scope at the end of its round, so a handle still live here would be one
  // that a curve failed to release.
  EXPECT_EQ(handles().Live(), 0u);
}

TEST_F(TaperCurveTest, StoreThenLoadRoundTrips) {
  PF_Handle slot = nullptr;
  {
    // The inner scope destroys the curve before the record is looked at, so the record must hold
    // its own copy of the entries.
    TaperCurve curve(in());
    ASSERT_EQ(curve.Reset(3), PF_Err_NONE);
    curve.entries()[4] = {0.5f, 0.25f};
    ASSERT_EQ(curve.Store(slot), PF_Err_NONE);
  }
  ASSERT_NE(slot, nullptr);
  // Three points are 7 entries, so the record takes 16 + 7 * 8 = 72 bytes.
  EXPECT_EQ(handles().Size(slot), 72u);
  EXPECT_EQ(handles().Locks(slot), 0);

  TaperCurve loaded(in());
  ASSERT_EQ(loaded.Load(slot), PF_Err_NONE);
  EXPECT_EQ(loaded.n(), 3);
  EXPECT_FALSE(loaded.modified());
  Entries want = EvenX(std::vector<float>(7, 1.0f));
  want[4] = {0.5f, 0.25f};
  ExpectEntries(Of(loaded), want);
  EXPECT_EQ(handles().Locks(slot), 0);
}

TEST_F(TaperCurveTest, LoadRefusesBadRecordsAndKeepsTheCurve) {
  const Entries two = EvenX({1, 1, 1, 1});
  struct Case {
    const char* what;
    PF_Handle record;
  };
  // Each record breaks one rule. The 101-point one carries all 301 entries, so its count alone is
  // at fault. Two points need 16 + 4 * 8 = 48 bytes, so 40 bytes cut into the entries and 12 do
  // not even hold the header.
  const std::vector<Case> cases = {
      {"no handle", nullptr},
      {"one point", Record(kTaperMagic, 1, 1, {{0, 1}})},
      {"101 points", Record(kTaperMagic, 1, 101, EvenX(std::vector<float>(301, 1)))},
      {"version 2", Record(kTaperMagic, 2, 2, two)},
      {"wrong magic", Record(0x12345678, 1, 2, two)},
      {"shorter than its header says", Record(kTaperMagic, 1, 2, two, 40)},
      {"shorter than a header", Record(kTaperMagic, 1, 2, two, 12)},
  };
  for (const Case& c : cases) {
    TaperCurve curve(in());
    // A loaded two-point record would change the count, so starting from three points makes a
    // partial load visible. The modified flag set by Reset must survive a refused Load too.
    ASSERT_EQ(curve.Reset(3), PF_Err_NONE);
    const Entries before = Of(curve);
    EXPECT_EQ(curve.Load(c.record), PF_Err_UNRECOGNIZED_PARAM_TYPE) << c.what;
    EXPECT_EQ(curve.n(), 3) << c.what;
    EXPECT_TRUE(curve.modified()) << c.what;
    ExpectEntries(Of(curve), before);
    if (c.record != nullptr) {
      // Load has to unlock the record on its refusal paths as well, or the host would keep the
      // handle locked.
      EXPECT_EQ(handles().Locks(c.record), 0) << c.what;
    }
  }
}

TEST_F(TaperCurveTest, StoreWritesOnlyWhenModifiedOrEmpty) {
  PF_Handle record = Record(EvenX({1, 0.5f, 1, 1}));
  TaperCurve curve(in());
  ASSERT_EQ(curve.Load(record), PF_Err_NONE);

  PF_Handle slot = record;
  EXPECT_EQ(curve.Store(slot), PF_Err_NONE);
  EXPECT_EQ(slot, record);
  EXPECT_EQ(handles().Live(), 2u);  // the record and the curve's entries

  // An empty slot is filled even though the curve is unmodified, since skipping the write would
  // leave the slot without any record.
  PF_Handle empty = nullptr;
  EXPECT_EQ(curve.Store(empty), PF_Err_NONE);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(handles().Bytes(empty), handles().Bytes(record));

  curve.SetModified(true);
  EXPECT_EQ(curve.Store(slot), PF_Err_NONE);
  // From here record is only a stale handle value; it may be compared or asked about, but no
  // longer read.
  EXPECT_NE(slot, record);
  EXPECT_FALSE(handles().Owns(record));  // the slot's old record was disposed
  EXPECT_EQ(handles().Misuses(), 0);
}

TEST_F(TaperCurveTest, StoreRefusesCurvesARecordCannotHold) {
  PF_Handle slot = nullptr;
  TaperCurve empty(in());
  EXPECT_EQ(empty.Store(slot), PF_Err_UNRECOGNIZED_PARAM_TYPE);

  TaperCurve full(in());
  // Splitting the largest storable curve gives 101 points, which the curve can hold in memory but
  // a record cannot. Store must refuse it and leave the slot null.
  ASSERT_EQ(full.Reset(100), PF_Err_NONE);
  ASSERT_EQ(full.SplitSegment(50, 0.5f), PF_Err_NONE);
  EXPECT_EQ(full.n(), 101);
  EXPECT_EQ(full.Store(slot), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(TaperCurveTest, SplitKeepsTheShape) {
  TaperCurve curve(in());
  ASSERT_EQ(curve.Reset(4), PF_Err_NONE);
  curve.entries()[1].y = 0.2f;
  curve.entries()[2].y = 0.7f;
  curve.entries()[3].y = 0.4f;
  const Entries before = Of(curve);
  // Halving the first segment replaces its two handles with four and puts the new point at entry
  // 3. Three entries are added in all, so the old entry 3 and those after it move up by 3.
  ASSERT_EQ(curve.SplitSegment(0, 0.5f), PF_Err_NONE);
  EXPECT_EQ(curve.n(), 5);
  const Entries after = Of(curve);
  // The new point lies on the old segment, the rest of the curve moved along unchanged.
  EXPECT_FLOAT_EQ(after[3].x, 1 / 6.0f);
  EXPECT_NEAR(after[3].y, ReferenceY(before, 1 / 6.0), 1e-6);
  for (size_t j = 3; j < before.size(); ++j) EXPECT_EQ(after[j + 3].x, before[j].x);

  TaperTable a, b;
  a.Build(before.data(), 4, 300);
  b.Build(after.data(), 5, 300);
  // Comparing whole tables also checks the new handles: a correct point with wrong handles would
  // pass the checks above but bend the curve between points.
  for (int k = 0; k <= 300; ++k) EXPECT_NEAR(a.values()[k], b.values()[k], 1e-5) << k;
}

TEST_F(TaperCurveTest, SplitParameterIsClampedAndIndicesChecked) {
  struct Case {
    float t;
    float x;  // of the new point on the default curve's first segment, x(s) = s / 3
  };
  // The parameter is held within 0.01 to 0.99, so a new point never coincides with an end of its
  // segment. On a segment 1/3 wide, t = 0 therefore lands at x = 0.01 / 3, and NaN is treated like
  // the lower limit.
  for (Case c : {Case{0.5f, 1 / 6.0f}, Case{0.0f, 0.01f / 3}, Case{-2.0f, 0.01f / 3},
                 Case{1.0f, 0.99f / 3}, Case{std::numeric_limits<float>::quiet_NaN(), 0.01f / 3}}) {
    TaperCurve curve(in());
    ASSERT_EQ(curve.Reset(4), PF_Err_NONE);
    ASSERT_EQ(curve.SplitSegment(0, c.t), PF_Err_NONE);
    EXPECT_FLOAT_EQ(curve.entries()[3].x, c.x) << c.t;
    EXPECT_EQ(curve.entries()[3].y, 1.0f);
  }
  TaperCurve curve(in());
  EXPECT_EQ(curve.SplitSegment(0, 0.5f), PF_Err_UNRECOGNIZED_PARAM_TYPE);  // empty
  ASSERT_EQ(curve.Reset(4), PF_Err_NONE);
  // Four points make segments 0 to 2, so 3 is the first index past the end although it is still a
  // valid point index.
  for (int32_t i : {-1, 3, 99}) EXPECT_EQ(curve.SplitSegment(i, 0.5f), 514) << i;
  ASSERT_EQ(curve.SplitSegment(2, 0.5f), PF_Err_NONE);
  EXPECT_EQ(curve.n(), 5);
}

TEST_F(TaperCurveTest, DeleteRemovesInnerPointsOnly) {
  TaperCurve curve(in());
  EXPECT_EQ(curve.DeletePoint(1), PF_Err_UNRECOGNIZED_PARAM_TYPE);  // empty
  ASSERT_EQ(curve.Reset(4), PF_Err_NONE);
  for (int32_t i : {0, 3, -1, 4}) EXPECT_EQ(curve.DeletePoint(i), 514) << i;
  // Deleting point 1 removes entries 2, 3 and 4: the point and the handles on both its sides. The
  // outer handles, at 1/9 and 5/9, stay and now shape the single joined segment.
  ASSERT_EQ(curve.DeletePoint(1), PF_Err_NONE);
  EXPECT_EQ(curve.n(), 3);
  ExpectEntries(
      Of(curve),
      {{0, 1}, {1 / 9.0f, 1}, {5 / 9.0f, 1}, {6 / 9.0f, 1}, {7 / 9.0f, 1}, {8 / 9.0f, 1}, {1, 1}});
  ASSERT_EQ(curve.DeletePoint(1), PF_Err_NONE);
  EXPECT_EQ(curve.n(), 2);
  EXPECT_EQ(curve.DeletePoint(1), PF_Err_UNRECOGNIZED_PARAM_TYPE);  // a curve keeps 2 points
}

// Every handle an operation asks for is refused in turn: the operation reports 4, the curve
// (or slot) is as before, and no handle is left behind.
TEST_F(TaperCurveTest, RefusedHandlesLeaveEverythingAsItWas) {
  PF_Handle record = Record(EvenX({1, 0.5f, 0.5f, 1}));
  struct Case {
    const char* what;
    // One signature serves all the operations, so each lambda ignores the arguments it has no use
    // for. None of them captures anything, which lets them convert to a plain function pointer.
    PF_Err (*op)(TaperCurve&, PF_Handle record, PF_Handle& slot);
  };
  const Case cases[] = {
      {"Reset", [](TaperCurve& c, PF_Handle, PF_Handle&) { return c.Reset(5); }},
      {"Load", [](TaperCurve& c, PF_Handle r, PF_Handle&) { return c.Load(r); }},
      {"Store", [](TaperCurve& c, PF_Handle, PF_Handle& s) { return c.Store(s); }},
      {"SplitSegment",
       [](TaperCurve& c, PF_Handle, PF_Handle&) { return c.SplitSegment(1, 0.3f); }},
  };
  for (const Case& c : cases) {
    TaperCurve curve(in());
    ASSERT_EQ(curve.Reset(4), PF_Err_NONE);
    const Entries before = Of(curve);
    PF_Handle slot = record;
    // The count is taken once the record and the curve's entries exist, so any difference
    // afterwards comes from the refused operation.
    const size_t live = handles().Live();
    // The fault is armed only after the setup has made its own handles, so it hits the first one
    // the operation itself requests.
    host_.faults().FailNth(host::kind::kHandleNew, 1);
    EXPECT_EQ(c.op(curve, record, slot), PF_Err_OUT_OF_MEMORY) << c.what;
    host_.faults().Clear();
    EXPECT_EQ(curve.n(), 4) << c.what;
    EXPECT_TRUE(curve.modified()) << c.what;
    ExpectEntries(Of(curve), before);
    EXPECT_EQ(slot, record) << c.what;
    EXPECT_EQ(handles().Live(), live) << c.what;
  }
}

TEST_F(TaperCurveTest, NewDefaultRecordReplacesTheSlot) {
  EffectContext ctx(PF_Cmd_ARBITRARY_CALLBACK, in(), &host_.Out(), nullptr, nullptr);
  // The old record has y values of 0, so loading it by mistake could not pass for the flat default
  // curve.
  PF_Handle old = Record(EvenX({1, 0, 0, 1}));
  PF_Handle slot = old;
  ASSERT_EQ(NewDefaultRecord(ctx, &slot), PF_Err_NONE);
  EXPECT_FALSE(handles().Owns(old));
  // Only the new record is left: the replaced one and the temporary curve's entries have both been
  // released.
  EXPECT_EQ(handles().Live(), 1u);
  TaperCurve curve(in());
  ASSERT_EQ(curve.Load(slot), PF_Err_NONE);
  ExpectEntries(Of(curve), EvenX(std::vector<float>(10, 1.0f)));

  for (int k : {1, 2}) {  // the curve's entries, then the record
    PF_Handle kept = slot;
    // With k = 2 the temporary curve already owns its entries when the record is refused, so this
    // round also checks that they are released and that the slot's old record is not disposed too
    // early.
    host_.faults().FailNth(host::kind::kHandleNew, k);
    EXPECT_EQ(NewDefaultRecord(ctx, &slot), PF_Err_OUT_OF_MEMORY) << k;
    host_.faults().Clear();
    EXPECT_EQ(slot, kept);
    EXPECT_EQ(handles().Live(), 2u);  // the slot's record and the loaded curve's entries
  }
}

}  // namespace
}  // namespace tavro
