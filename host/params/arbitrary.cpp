/*
 * Turns each operation on an arbitrary value into one PF_Cmd_ARBITRARY_CALLBACK to the module, or
 * two for flattening. Each method counts the call, fills in the part of the record its selector
 * reads, and hands it to Call, which adds the declaration's id and refcon. Methods that produce a
 * handle pass the outcome through Received, so the caller ends up with either a handle the host
 * owns or null and an error. The counters are the only state kept here; the values belong to the
 * callers.
 */
#include "host/params/arbitrary.h"

#include "host/core/host.h"

namespace tavro::host {

ArbCounts ArbitraryCalls::counts() const {
  ArbCounts c;
  c.news = counts_.news.load();
  c.disposes = counts_.disposes.load();
  c.copies = counts_.copies.load();
  c.flat_sizes = counts_.flat_sizes.load();
  c.flattens = counts_.flattens.load();
  c.unflattens = counts_.unflattens.load();
  c.interps = counts_.interps.load();
  c.compares = counts_.compares.load();
  return c;
}

// The output record is local and dropped on return, so only the error code gets back to the
// caller.
PF_Err ArbitraryCalls::Call(const PF_ArbitraryDef& decl, PF_ArbParamsExtra& extra) {
  extra.id = decl.id;
  // Every member of the union starts with the refcon; new_func_params stands for all.
  extra.u.new_func_params.refconPV = decl.refconPV;
  // Own records: this may run inside another command (a checkout during a render), whose
  // output record must not be disturbed.
  PF_InData in = host_.In();
  PF_OutData out{};
  return host_.CallRaw(PF_Cmd_ARBITRARY_CALLBACK, &in, &out, nullptr, nullptr, &extra);
}

// The module writes straight into the caller's *out, so it is wiped on either kind of failure:
// whenever the result is not PF_Err_NONE, *out is null.
PF_Err ArbitraryCalls::Received(PF_Err err, PF_Handle* out) {
  if (err != PF_Err_NONE) {
    // A failed call leaves nothing the host may use; a handle left behind stays the
    // module's mistake, and the host does not adopt it.
    *out = nullptr;
    return err;
  }
  if (*out == nullptr || !host_.handles().Owns(*out)) {
    *out = nullptr;
    return kArbBadResult;
  }
  return PF_Err_NONE;
}

PF_Err ArbitraryCalls::New(const PF_ArbitraryDef& decl, PF_Handle* out) {
  // Counted before the call, so failed attempts are included.
  ++counts_.news;
  *out = nullptr;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_NEW_FUNC;
  e.u.new_func_params.arbPH = out;
  return Received(Call(decl, e), out);
}

// Null is accepted and not counted, so a caller may dispose the null that a failed New or Copy
// left behind.
PF_Err ArbitraryCalls::Dispose(const PF_ArbitraryDef& decl, PF_Handle h) {
  if (h == nullptr) return PF_Err_NONE;
  ++counts_.disposes;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_DISPOSE_FUNC;
  e.u.dispose_func_params.arbH = h;
  return Call(decl, e);
}

PF_Err ArbitraryCalls::Copy(const PF_ArbitraryDef& decl, PF_Handle src, PF_Handle* out) {
  ++counts_.copies;
  *out = nullptr;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_COPY_FUNC;
  e.u.copy_func_params.src_arbH = src;
  e.u.copy_func_params.dst_arbPH = out;
  return Received(Call(decl, e), out);
}

// Nothing reaches *bytes until both calls have succeeded; on any error it is empty.
PF_Err ArbitraryCalls::Flatten(const PF_ArbitraryDef& decl, PF_Handle h,
                               std::vector<uint8_t>* bytes) {
  bytes->clear();
  ++counts_.flat_sizes;
  uint64_t size = 0;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
  e.u.flat_size_func_params.arbH = h;
  e.u.flat_size_func_params.flat_data_sizePLu = &size;
  if (PF_Err err = Call(decl, e)) return err;
  // Checked before the buffer is allocated, so a wild size cannot exhaust memory. Exactly 16777216
  // bytes still pass, one more does not. A refused size is counted in flat_sizes but not in
  // flattens.
  if (size == 0 || size > kMaxFlatSize) return kArbBadResult;

  ++counts_.flattens;
  std::vector<uint8_t> buffer(size);
  // Starts again from zeros, as the members of the union share storage and the size request would
  // otherwise show through.
  e = PF_ArbParamsExtra{};
  e.which_function = PF_Arbitrary_FLATTEN_FUNC;
  e.u.flatten_func_params.arbH = h;
  e.u.flatten_func_params.buf_sizeLu = size;
  e.u.flatten_func_params.flat_dataPV = buffer.data();
  if (PF_Err err = Call(decl, e)) return err;
  *bytes = std::move(buffer);
  return PF_Err_NONE;
}

PF_Err ArbitraryCalls::Unflatten(const PF_ArbitraryDef& decl, const std::vector<uint8_t>& bytes,
                                 PF_Handle* out) {
  ++counts_.unflattens;
  *out = nullptr;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_UNFLATTEN_FUNC;
  e.u.unflatten_func_params.buf_sizeLu = bytes.size();
  e.u.unflatten_func_params.flat_dataPV = bytes.data();
  e.u.unflatten_func_params.arbPH = out;
  return Received(Call(decl, e), out);
}

// t is passed on without clamping, and both inputs stay with the caller; the blend is a handle of
// its own to dispose.
PF_Err ArbitraryCalls::Interpolate(const PF_ArbitraryDef& decl, PF_Handle left, PF_Handle right,
                                   double t, PF_Handle* out) {
  ++counts_.interps;
  *out = nullptr;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_INTERP_FUNC;
  e.u.interp_func_params.left_arbH = left;
  e.u.interp_func_params.right_arbH = right;
  e.u.interp_func_params.tF = t;
  e.u.interp_func_params.interpPH = out;
  return Received(Call(decl, e), out);
}

PF_Err ArbitraryCalls::Compare(const PF_ArbitraryDef& decl, PF_Handle a, PF_Handle b, bool* equal) {
  ++counts_.compares;
  *equal = false;
  // Starts as not equal, so a module that succeeds without writing an answer never makes two
  // values look the same. Any answer other than PF_ArbCompare_EQUAL gives false.
  A_long result = PF_ArbCompare_NOT_EQUAL;
  PF_ArbParamsExtra e{};
  e.which_function = PF_Arbitrary_COMPARE_FUNC;
  e.u.compare_func_params.a_arbH = a;
  e.u.compare_func_params.b_arbH = b;
  e.u.compare_func_params.compareP = &result;
  if (PF_Err err = Call(decl, e)) return err;
  *equal = result == PF_ArbCompare_EQUAL;
  return PF_Err_NONE;
}

}  // namespace tavro::host
