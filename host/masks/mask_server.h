// The host's path suites: the masks of the effect's layer, served to the module at any time
// and at the render's resolution, with every checkout and check-in accounted for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/masks/masks.h"
#include "hostapi/pf_suites.h"

namespace tavro::host {

class Host;

// Fault kinds of the path suites (see Faults): one per suite function.
namespace kind {
inline constexpr const char* kPathCheckout = "path_checkout";
inline constexpr const char* kPathCheckin = "path_checkin";
inline constexpr const char* kPathNumPaths = "path_num_paths";
inline constexpr const char* kPathInfo = "path_info";
inline constexpr const char* kPathIsOpen = "path_is_open";
inline constexpr const char* kPathIsInverted = "path_is_inverted";
inline constexpr const char* kPathNumSegments = "path_num_segments";
inline constexpr const char* kPathVertexInfo = "path_vertex_info";
}  // namespace kind

// A project vertex (layer pixels at full resolution) as the path suites hand it out: in the
// pixels of the layer rendered at downsampling (dx, dy), shifted by half a pixel, so that
// the module's working units come out as the project position times the pixel aspect in x
// and the project position in y (docs/masks.md).
PF_PathVertex ServedVertex(const MaskVertex& v, double dx, double dy);

// Segments the path suites report for a mask of n vertices: a closed mask counts its closing
// segment; a single vertex (or none) has no segment.
int32_t SegmentCount(size_t n, bool closed);

class MaskServer {
 public:
  // Becomes host's mask server and offers "PF Path Query Suite" 1 and "PF Path Data Suite" 1
  // in its suite registry; the destructor takes both back.
  explicit MaskServer(Host& host, std::vector<Mask> masks = {});
  ~MaskServer();
  MaskServer(const MaskServer&) = delete;
  MaskServer& operator=(const MaskServer&) = delete;

  // The masks of the effect's layer; path ID k names masks[k - 1].
  void SetMasks(std::vector<Mask> masks);
  std::vector<Mask> Masks() const;

  // Paths handed out and taken back (successful calls only), paths still out, and misuses:
  // check-ins of a path that is not checked out (or under another ID) and queries of a path
  // pointer the server did not hand out.
  int64_t Checkouts() const;
  int64_t Checkins() const;
  int OutstandingPaths() const;
  int64_t Misuses() const;
  // What the last misuse was, for test diagnostics; empty when there was none.
  std::string LastMisuse() const;

  // The suite functions, reached through the tables with the effect_ref's host.
  [[nodiscard]] PF_Err NumPaths(A_long* num_paths);
  [[nodiscard]] PF_Err PathInfo(A_long index, PF_PathID* id);
  [[nodiscard]] PF_Err CheckoutPath(PF_PathID id, A_long what_time, A_long time_step,
                                    A_u_long time_scale, PF_PathOutlinePtr* path);
  [[nodiscard]] PF_Err CheckinPath(PF_PathID id, PF_Boolean changed, PF_PathOutlinePtr path);
  [[nodiscard]] PF_Err PathIsOpen(PF_PathOutlinePtr path, PF_Boolean* open);
  [[nodiscard]] PF_Err PathNumSegments(PF_PathOutlinePtr path, A_long* segments);
  [[nodiscard]] PF_Err PathVertexInfo(PF_PathOutlinePtr path, A_long index, PF_PathVertex* vertex);
  [[nodiscard]] PF_Err PathIsInverted(PF_PathID id, PF_Boolean* inverted);

 private:
  // A mask checked out at one time, already in served coordinates.
  struct Outline {
    PF_PathID id;
    bool open;
    std::vector<PF_PathVertex> vertices;
  };

  const Outline* Find(PF_PathOutlinePtr path, const char* call);
  void Misuse(std::string what);

  Host& host_;
  mutable std::mutex mutex_;
  std::vector<Mask> masks_;
  std::map<const void*, std::unique_ptr<Outline>> out_;
  int64_t checkouts_ = 0;
  int64_t checkins_ = 0;
  int64_t misuses_ = 0;
  std::string last_misuse_;
};

}  // namespace tavro::host
