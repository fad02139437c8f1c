// Reading the chosen mask from the host as a list of Bézier vertices in working units.
#pragma once

#include <memory>

#include "effect/core/effect_context.h"
#include "effect/path/vertex_list.h"
#include "hostapi/pf_suites.h"

namespace tavro {

// One read of the mask at one time. The path suites are acquired straight from the basic
// suite (not the context's cache) so that they are released together with the path, and the
// destructor checks the path in and releases them on every way out.
class MaskPathReader {
 public:
  MaskPathReader(EffectContext& ctx, PF_PathID pathId);
  ~MaskPathReader() { Release(); }
  MaskPathReader(const MaskPathReader&) = delete;
  MaskPathReader& operator=(const MaskPathReader&) = delete;

  // The time (in the host's time_scale units) at which Open checks the path out; the
  // current time of the call until set.
  void SetTime(A_long whatTime) { whatTime_ = whatTime; }

  // Acquires both path suites, checks the path out and reads whether it is open, inverted
  // and how many segments it has. 1025 for no mask; 516 with a message shown when a suite
  // cannot be had; 4 when a path is already checked out; host errors as they come.
  [[nodiscard]] PF_Err Open();
  // The vertices, reversed where the direction of travel asks for it. 1026 when not open,
  // 1027 for fewer than 2 or more than 9999 vertices, host errors as they come; *r_list is
  // set only on success.
  [[nodiscard]] PF_Err ReadVertices(std::unique_ptr<VertexList>* r_list);
  // Checks the path in and releases the suites; the first error met.
  [[nodiscard]] PF_Err Close();
  // The same, for the ways out where nothing can be done about an error. Harmless twice.
  void Release();

  bool Ready() const { return ready_; }
  bool Reversed() const { return reversed_; }
  bool IsOpen() const { return open_; }
  A_long SegmentCount() const { return segmentCount_; }

 private:
  template <class Suite>
  PF_Err AcquirePathSuite(const char* name, const Suite** suite, const char* failure);
  template <class Suite>
  PF_Err ReleasePathSuite(const char* name, const Suite** suite, const char* failure);
  PF_Err CloseAll(bool report);

  bool ready_ = false;
  EffectContext& ctx_;
  double scaleX_;
  double scaleY_;
  PF_PathID pathId_;
  PF_PathOutlinePtr path_ = nullptr;
  A_long segmentCount_ = -1;
  bool reversed_ = false;
  bool open_ = false;
  const PF_PathDataSuite1* dataSuite_ = nullptr;
  const PF_PathQuerySuite1* querySuite_ = nullptr;
  PF_ProgPtr effectRef_;
  A_long whatTime_;
  A_long timeStep_;
  A_u_long timeScale_;
};

}  // namespace tavro
