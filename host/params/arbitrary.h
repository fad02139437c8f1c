// Arbitrary-data values go through the module that declared them: the host cannot read
// them, so it asks the module (PF_Cmd_ARBITRARY_CALLBACK) to make, copy, flatten, read,
// blend, compare and dispose each one, as a host does when it keyframes, saves and loads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/pf_params.h"

namespace tavro::host {

class Host;

// Calls made per selector, for tests that show every handle handed out came back: a copy
// taken at one moment.
struct ArbCounts {
  int64_t news = 0, disposes = 0, copies = 0, flat_sizes = 0, flattens = 0, unflattens = 0,
          interps = 0, compares = 0;
};

// A result the module reported as success but that a host cannot use: no handle, or a
// handle the host never made. Distinct from every code the module returns.
constexpr PF_Err kArbBadResult = PF_Err_INTERNAL_STRUCT_DAMAGED;

// The largest flat value a host accepts from the module (a taper curve takes 2400 bytes).
constexpr uint64_t kMaxFlatSize = 16u << 20;

class ArbitraryCalls {
 public:
  explicit ArbitraryCalls(Host& host) : host_(host) {}

  // decl carries the id and refcon the module declared the parameter with; the module
  // gets both back with every call. Handles put into *out belong to the caller.
  [[nodiscard]] PF_Err New(const PF_ArbitraryDef& decl, PF_Handle* out);
  [[nodiscard]] PF_Err Dispose(const PF_ArbitraryDef& decl, PF_Handle h);
  [[nodiscard]] PF_Err Copy(const PF_ArbitraryDef& decl, PF_Handle src, PF_Handle* out);
  // FLAT_SIZE, then FLATTEN into a buffer of that size.
  [[nodiscard]] PF_Err Flatten(const PF_ArbitraryDef& decl, PF_Handle h,
                               std::vector<uint8_t>* bytes);
  [[nodiscard]] PF_Err Unflatten(const PF_ArbitraryDef& decl, const std::vector<uint8_t>& bytes,
                                 PF_Handle* out);
  // The blend at t (0 gives left, 1 right).
  [[nodiscard]] PF_Err Interpolate(const PF_ArbitraryDef& decl, PF_Handle left, PF_Handle right,
                                   double t, PF_Handle* out);
  [[nodiscard]] PF_Err Compare(const PF_ArbitraryDef& decl, PF_Handle a, PF_Handle b, bool* equal);

  // Render threads copy arbitrary values at once, so the counts are kept in atomics; each
  // count in the copy is exact, though other threads may move on between two of them.
  ArbCounts counts() const;

 private:
  [[nodiscard]] PF_Err Call(const PF_ArbitraryDef& decl, PF_ArbParamsExtra& extra);
  // A handle the module handed over must be one the host made and still holds.
  [[nodiscard]] PF_Err Received(PF_Err err, PF_Handle* out);

  struct AtomicCounts {
    std::atomic<int64_t> news{0}, disposes{0}, copies{0}, flat_sizes{0}, flattens{0}, unflattens{0},
        interps{0}, compares{0};
  };

  Host& host_;
  AtomicCounts counts_;
};

}  // namespace tavro::host
