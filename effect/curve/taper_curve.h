// The taper curves: the curve value of the four taper parameters, its editing operations, its
// per-frame lookup table (taper_table.h, which reads plain entries from taper_entry.h and no
// host record) and the host's arbitrary-data callbacks for it (taper_arbitrary.h). The folder
// may include hostapi/ and effect/core, never a later folder of effect/, host/ or tools/.
//
// The taper curve: a chain of cubic Bézier segments mapping a position x in [0, 1] to a
// factor y, kept by the host as a TaperCurveRecord in a handle, and worked on as a TaperCurve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "effect/curve/taper_entry.h"
#include "hostapi/pf_records.h"

namespace tavro {

struct EffectContext;

inline constexpr uint32_t kTaperMagic = 0xC2386814;
inline constexpr int32_t kTaperVersion = 1;

// The stored form, and byte for byte the flat form saved in projects: this header, then the
// 3n - 2 entries. A record of n points is 24n bytes long.
struct TaperCurveRecord {
  uint32_t magic;    // kTaperMagic
  int32_t version;   // kTaperVersion
  int32_t n;         // point count, kTaperMinPoints .. kTaperMaxPoints
  int32_t reserved;  // written 0, ignored when read
};
static_assert(sizeof(TaperCurveRecord) == 16);

constexpr std::size_t TaperRecordBytes(int32_t n) {
  return sizeof(TaperCurveRecord) + TaperEntriesBytes(n);
}
static_assert(TaperRecordBytes(2) == 48 && TaperRecordBytes(100) == 2400);

// The working copy of one curve for one host command. It owns its entries handle (made with
// the host's handle callbacks, kept locked while owned) and disposes it when destroyed.
// Operations return 0, PF_Err_OUT_OF_MEMORY when the host refuses a handle, or
// PF_Err_UNRECOGNIZED_PARAM_TYPE for invalid input; on failure the curve is unchanged.
class TaperCurve {
 public:
  explicit TaperCurve(PF_InData* in_data);
  explicit TaperCurve(const EffectContext& ctx);
  ~TaperCurve();
  TaperCurve(const TaperCurve&) = delete;
  TaperCurve& operator=(const TaperCurve&) = delete;

  // The default flat curve (y = 1) with n control points evenly spread, n clamped to
  // [2, 101]. Marks the curve modified.
  [[nodiscard]] PF_Err Reset(int32_t n);
  // Reads and validates a record (magic, version, point count, handle size). Clears modified.
  [[nodiscard]] PF_Err Load(PF_Handle record);
  // Writes the curve as a new record into slot, disposing what the slot held. A slot that
  // already holds a record is left alone unless the curve is modified.
  [[nodiscard]] PF_Err Store(PF_Handle& slot) const;
  // Inserts a control point into segment i at parameter t (clamped to [0.01, 0.99]) by de
  // Casteljau subdivision; the shape is unchanged.
  [[nodiscard]] PF_Err SplitSegment(int32_t i, float t);
  // Removes inner control point i with its two handles.
  [[nodiscard]] PF_Err DeletePoint(int32_t i);

  // The flat form: FlatSize bytes, written in this machine's byte order.
  std::size_t FlatSize() const;
  // buffer must hold FlatSize() bytes; it need not be aligned.
  void Flatten(void* buffer) const;
  // Reads flat data in either byte order; marks the curve modified.
  [[nodiscard]] PF_Err Unflatten(const void* bytes, uint64_t size);

  int32_t n() const { return n_; }
  int32_t EntryCount() const { return n_ > 0 ? TaperEntryCount(n_) : 0; }
  // The entries, 3n - 2 of them, or null while the curve is empty. The editor moves them in
  // place and then sets modified before it stores the curve.
  TaperEntry* entries() { return entries_; }
  const TaperEntry* entries() const { return entries_; }
  bool modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

 private:
  // Makes a locked handle for n points' entries; false when the host refuses.
  bool Allocate(int32_t n, PF_Handle* handle, TaperEntry** data) const;
  // Takes over a new entries handle, disposing the previous one.
  void Adopt(PF_Handle handle, TaperEntry* data, int32_t n, bool modified);
  void Release();

  PF_InData* inData_;
  bool modified_ = false;
  int32_t n_ = 0;
  PF_Handle handle_ = nullptr;
  TaperEntry* entries_ = nullptr;
};

// Stores the default curve (4 points, y = 1 everywhere) into slot.
[[nodiscard]] PF_Err NewDefaultRecord(const EffectContext& ctx, PF_Handle* slot);

}  // namespace tavro
