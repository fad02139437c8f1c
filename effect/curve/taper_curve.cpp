/*
 * Holds a working copy of a taper curve in a host handle that stays locked from Allocate until
 * Release, so entries_ can point straight into it. Load and Unflatten check a record before
 * copying its entries in, SplitSegment and DeletePoint edit the copy, and Store writes it out
 * behind a fresh header. New entries are handed to Adopt only after every step that can fail, so a
 * failed load or split leaves the previous curve in place.
 */
#include "effect/curve/taper_curve.h"

#include <array>
#include <cstring>

#include "effect/core/curve_math.h"
#include "effect/core/effect_context.h"

namespace tavro {
namespace {

bool ValidPointCount(int32_t n) { return n >= kTaperMinPoints && n <= kTaperMaxPoints; }

TaperEntry Lerp(TaperEntry a, TaperEntry b, float s) {
  return {tavro::Lerp(a.x, b.x, s), tavro::Lerp(a.y, b.y, s)};
}

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Reads the i-th 32-bit word of possibly unaligned data, byte-swapped when asked.
uint32_t Word(const unsigned char* bytes, std::size_t i, bool swapped) {
  uint32_t v;
  std::memcpy(&v, bytes + 4 * i, 4);
  return swapped ? Swap32(v) : v;
}

TaperCurveRecord Header(int32_t n) { return {kTaperMagic, kTaperVersion, n, 0}; }

// The locked bytes of a handle, unlocked again on every way out.
class HandleLock {
 public:
  // A refused lock shows as null data(), which the caller must test; the destructor then has
  // nothing to unlock.
  HandleLock(const PF_UtilCallbacks* utils, PF_Handle h)
      : utils_(utils), handle_(h), data_(utils->host_lock_handle(h)) {}
  ~HandleLock() {
    if (data_ != nullptr) utils_->host_unlock_handle(handle_);
  }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  unsigned char* data() const { return static_cast<unsigned char*>(data_); }

 private:
  const PF_UtilCallbacks* utils_;
  PF_Handle handle_;
  void* data_;
};

}  // namespace

TaperCurve::TaperCurve(PF_InData* in_data) : inData_(in_data) {}

TaperCurve::TaperCurve(const EffectContext& ctx) : TaperCurve(ctx.in_data) {}

TaperCurve::~TaperCurve() { Release(); }

void TaperCurve::Release() {
  if (handle_ == nullptr) return;
  inData_->utils->host_unlock_handle(handle_);
  inData_->utils->host_dispose_handle(handle_);
  handle_ = nullptr;
  entries_ = nullptr;
}

// On success the handle comes back locked and belongs to the caller until Adopt takes it; on
// failure neither output is written.
bool TaperCurve::Allocate(int32_t n, PF_Handle* handle, TaperEntry** data) const {
  const PF_UtilCallbacks* utils = inData_->utils;
  PF_Handle h = utils->host_new_handle(TaperEntriesBytes(n));
  if (h == nullptr) return false;
  void* p = utils->host_lock_handle(h);
  if (p == nullptr) {
    utils->host_dispose_handle(h);
    return false;
  }
  *handle = h;
  *data = static_cast<TaperEntry*>(p);
  return true;
}

// Frees the old handle first, so anything still needed from the old entries must have been copied
// out by now.
void TaperCurve::Adopt(PF_Handle handle, TaperEntry* data, int32_t n, bool modified) {
  Release();
  handle_ = handle;
  entries_ = data;
  n_ = n;
  modified_ = modified;
}

PF_Err TaperCurve::Reset(int32_t n) {
  if (n < kTaperMinPoints) n = kTaperMinPoints;
  if (n > kTaperMaxWorkingPoints) n = kTaperMaxWorkingPoints;
  PF_Handle h;
  TaperEntry* e;
  if (!Allocate(n, &h, &e)) return PF_Err_OUT_OF_MEMORY;
  const int32_t count = TaperEntryCount(n);
  // Spaces x evenly over all entries, handles included, with y at 1: four entries get x = 0, 1/3,
  // 2/3 and 1.
  const float last = static_cast<float>(count - 1);
  for (int32_t j = 0; j < count; ++j) e[j] = {static_cast<float>(j) / last, 1.0f};
  Adopt(h, e, n, true);
  return PF_Err_NONE;
}

PF_Err TaperCurve::Load(PF_Handle record) {
  if (record == nullptr) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  const PF_UtilCallbacks* utils = inData_->utils;
  // A record shorter than its header announces would be read past its end.
  const uint64_t size = utils->host_get_handle_size(record);
  if (size < sizeof(TaperCurveRecord)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  HandleLock lock(utils, record);
  // The record exists and is big enough: a refused lock is the host's want of memory, not
  // bad data, and must not be reported as a curve that cannot be read.
  if (lock.data() == nullptr) return PF_Err_OUT_OF_MEMORY;
  TaperCurveRecord header;
  std::memcpy(&header, lock.data(), sizeof header);
  // The point count is range-checked before TaperRecordBytes uses it, so a wild count never
  // reaches the size arithmetic.
  if (header.magic != kTaperMagic || header.version != kTaperVersion ||
      !ValidPointCount(header.n) || size < TaperRecordBytes(header.n)) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  PF_Handle h;
  TaperEntry* e;
  if (!Allocate(header.n, &h, &e)) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(e, lock.data() + sizeof header, TaperEntriesBytes(header.n));
  // Unmodified, because the copy equals its record; Store can then leave a filled slot alone.
  Adopt(h, e, header.n, false);
  return PF_Err_NONE;
}

PF_Err TaperCurve::Store(PF_Handle& slot) const {
  if (entries_ == nullptr || !ValidPointCount(n_)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  // This looks only at whether the slot is filled, not at what it holds, so an unmodified curve
  // never replaces another record.
  if (slot != nullptr && !modified_) return PF_Err_NONE;
  const PF_UtilCallbacks* utils = inData_->utils;
  PF_Handle h = utils->host_new_handle(TaperRecordBytes(n_));
  if (h == nullptr) return PF_Err_OUT_OF_MEMORY;
  {
    HandleLock lock(utils, h);
    if (lock.data() == nullptr) {
      utils->host_dispose_handle(h);
      return PF_Err_OUT_OF_MEMORY;
    }
    Flatten(lock.data());
  }
  // The old record goes only once the new one is complete, so a failure above leaves the slot as
  // it was.
  if (slot != nullptr) utils->host_dispose_handle(slot);
  slot = h;
  return PF_Err_NONE;
}

PF_Err TaperCurve::SplitSegment(int32_t i, float t) {
  if (entries_ == nullptr || !ValidPointCount(n_) || i < 0 || i > n_ - 2) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  // Written so that a NaN parameter lands on the lower limit.
  float s = t;
  if (!(s >= 0.01f)) s = 0.01f;
  if (s > 0.99f) s = 0.99f;

  // Count and entries are saved here because Reset below frees the old handle and changes n_.
  const int32_t old_count = EntryCount();
  std::array<TaperEntry, TaperEntryCount(kTaperMaxPoints)> old;
  std::memcpy(old.data(), entries_, TaperEntriesBytes(n_));

  // De Casteljau's construction: three rounds of lerps give the new point and its handles without
  // changing the curve's shape. With s = 0.5 and x = 0, 1/3, 2/3, 1, the q values are 1/6, 1/2,
  // 5/6, the r values 1/3, 2/3, and the split lies at 1/2.
  const int32_t b = 3 * i;
  const TaperEntry q0 = Lerp(old[b], old[b + 1], s);
  const TaperEntry q1 = Lerp(old[b + 1], old[b + 2], s);
  const TaperEntry q2 = Lerp(old[b + 2], old[b + 3], s);
  const TaperEntry r0 = Lerp(q0, q1, s);
  const TaperEntry r1 = Lerp(q1, q2, s);
  const TaperEntry split = Lerp(r0, r1, s);

  if (const PF_Err err = Reset(n_ + 1)) return err;
  TaperEntry* e = entries_;
  // Five new entries replace the segment's two handles. Splitting the only segment of a two-point
  // curve keeps entry 0, writes entries 1 to 5 and moves old entry 3 to 6.
  std::memcpy(e, old.data(), sizeof(TaperEntry) * static_cast<std::size_t>(b + 1));
  e[b + 1] = q0;
  e[b + 2] = r0;
  e[b + 3] = split;
  e[b + 4] = r1;
  e[b + 5] = q2;
  std::memcpy(e + b + 6, old.data() + b + 3,
              sizeof(TaperEntry) * static_cast<std::size_t>(old_count - (b + 3)));
  modified_ = true;
  return PF_Err_NONE;
}

// End points cannot be deleted. The neighbours keep their outer handles unadjusted, so the curve's
// shape may change. With three points and i = 1, entries 2 to 4 go and 5 and 6 move to 2 and 3.
PF_Err TaperCurve::DeletePoint(int32_t i) {
  if (entries_ == nullptr || n_ < 3 || n_ > kTaperMaxPoints || i < 1 || i > n_ - 2) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  const int32_t count = EntryCount();
  // Entries 3i - 1 .. 3i + 1 go; everything after moves down by three.
  std::memmove(entries_ + 3 * i - 1, entries_ + 3 * i + 2,
               sizeof(TaperEntry) * static_cast<std::size_t>(count - (3 * i + 2)));
  // The handle keeps its size; n_ alone tells how many entries still count.
  --n_;
  modified_ = true;
  return PF_Err_NONE;
}

std::size_t TaperCurve::FlatSize() const {
  return n_ > 0 ? TaperRecordBytes(n_) : sizeof(TaperCurveRecord);
}

// The buffer must hold FlatSize() bytes, as nothing here checks it.
void TaperCurve::Flatten(void* buffer) const {
  auto* out = static_cast<unsigned char*>(buffer);
  const TaperCurveRecord header = Header(n_);
  std::memcpy(out, &header, sizeof header);
  if (n_ > 0) std::memcpy(out + sizeof header, entries_, TaperEntriesBytes(n_));
}

PF_Err TaperCurve::Unflatten(const void* data, uint64_t size) {
  if (data == nullptr || size < sizeof(TaperCurveRecord)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool swapped;
  // The magic is read unswapped, and its byte order decides how every later word is read.
  const uint32_t magic = Word(bytes, 0, false);
  if (magic == kTaperMagic) {
    swapped = false;
  } else if (magic == Swap32(kTaperMagic)) {
    swapped = true;
  } else {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  const auto version = static_cast<int32_t>(Word(bytes, 1, swapped));
  const auto n = static_cast<int32_t>(Word(bytes, 2, swapped));
  if (version != kTaperVersion || !ValidPointCount(n) || size < TaperRecordBytes(n)) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  PF_Handle h;
  TaperEntry* e;
  if (!Allocate(n, &h, &e)) return PF_Err_OUT_OF_MEMORY;
  const std::size_t words = 2 * static_cast<std::size_t>(TaperEntryCount(n));
  auto* out = reinterpret_cast<unsigned char*>(e);
  // Entries start at word 4, after the four header words, and move as raw bits, so no float is
  // formed from bytes still in the wrong order.
  for (std::size_t w = 0; w < words; ++w) {
    const uint32_t v = Word(bytes, 4 + w, swapped);
    std::memcpy(out + 4 * w, &v, 4);
  }
  Adopt(h, e, n, true);
  return PF_Err_NONE;
}

// Store disposes of a record already in the slot, so the slot must be null or hold a handle that
// may be freed.
PF_Err NewDefaultRecord(const EffectContext& ctx, PF_Handle* slot) {
  TaperCurve curve(ctx);
  if (const PF_Err err = curve.Reset(kTaperDefaultPoints)) return err;
  return curve.Store(*slot);
}

}  // namespace tavro
