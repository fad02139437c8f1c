/*
 * Serves a layer's masks to the module through two suite tables, whose entries find the server
 * attached to the host and call its members. A checkout evaluates the mask at the requested time,
 * converts it to render pixels and stores the result in out_. The pointer handed out is the key
 * for later queries and for the check-in that frees the outline. Fault checks run before the lock
 * is taken; mutex_ guards the masks, the outlines and the counters.
 */
#include "host/masks/mask_server.h"

#include <cmath>

#include "host/core/host.h"
#include "host/core/suite_entry.h"

namespace tavro::host {
namespace {

// A ratio of 1/2 gives 0.5; a zero denominator counts as full resolution, which avoids dividing by
// zero.
double Factor(const PF_RationalScale& r) {
  return r.den == 0 ? 1.0 : static_cast<double>(r.num) / static_cast<double>(r.den);
}

// The tables are filled by position, so the entries must keep the order in which the suite structs
// declare their functions.
const PF_PathQuerySuite1 kQuerySuite{
    SuiteEntry<&MaskServer::NumPaths>, SuiteEntry<&MaskServer::PathInfo>,
    SuiteEntry<&MaskServer::CheckoutPath>, SuiteEntry<&MaskServer::CheckinPath>};
const PF_PathDataSuite1 kDataSuite{
    SuiteEntry<&MaskServer::PathIsOpen>, SuiteEntry<&MaskServer::PathNumSegments>,
    SuiteEntry<&MaskServer::PathVertexInfo>, SuiteEntry<&MaskServer::PathIsInverted>};

}  // namespace

// Tangents are absolute positions, so they take the same scale and shift as the vertex. At dx =
// 0.5 an x of 10 becomes 5.5.
PF_PathVertex ServedVertex(const MaskVertex& v, double dx, double dy) {
  const auto sx = [dx](double x) { return x * dx + 0.5; };
  const auto sy = [dy](double y) { return y * dy + 0.5; };
  return {sx(v.x), sy(v.y), sx(v.in_x), sy(v.in_y), sx(v.out_x), sy(v.out_y)};
}

// Three vertices make 3 segments when closed and 2 when open.
int32_t SegmentCount(size_t n, bool closed) {
  if (n < 2) return 0;
  return static_cast<int32_t>(closed ? n : n - 1);
}

MaskServer::MaskServer(Host& host, std::vector<Mask> masks)
    : host_(host), masks_(std::move(masks)) {
  // Suite entries look the server up on the host, so it is attached before the tables are offered;
  // without it their calls answer PF_Err_BAD_CALLBACK_PARAM.
  host_.Attach(this);
  host_.suites().Provide(kPFPathQuerySuite, kPFPathQuerySuiteVersion1, &kQuerySuite);
  host_.suites().Provide(kPFPathDataSuite, kPFPathDataSuiteVersion1, &kDataSuite);
}

MaskServer::~MaskServer() {
  // When the host no longer names this server, the attachment and the suites are left alone, since
  // withdrawing them could cut off a server that took its place.
  if (host_.Service<MaskServer>() != this) return;
  host_.Detach(this);
  host_.suites().Withdraw(kPFPathQuerySuite, kPFPathQuerySuiteVersion1);
  host_.suites().Withdraw(kPFPathDataSuite, kPFPathDataSuiteVersion1);
}

void MaskServer::SetMasks(std::vector<Mask> masks) {
  std::lock_guard lock(mutex_);
  // Outlines already checked out hold their own vertices, so they keep the old shape.
  masks_ = std::move(masks);
}

std::vector<Mask> MaskServer::Masks() const {
  std::lock_guard lock(mutex_);
  return masks_;
}

int64_t MaskServer::Checkouts() const {
  std::lock_guard lock(mutex_);
  return checkouts_;
}

int64_t MaskServer::Checkins() const {
  std::lock_guard lock(mutex_);
  return checkins_;
}

int MaskServer::OutstandingPaths() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(out_.size());
}

int64_t MaskServer::Misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

std::string MaskServer::LastMisuse() const {
  std::lock_guard lock(mutex_);
  return last_misuse_;
}

// The caller must hold mutex_; locking it again here would be a second lock by the same thread.
void MaskServer::Misuse(std::string what) {
  ++misuses_;
  last_misuse_ = std::move(what);
}

// The caller must hold mutex_ for as long as it uses the result, because a check-in from another
// thread frees the outline. The path is compared as a key before anything is read through it.
const MaskServer::Outline* MaskServer::Find(PF_PathOutlinePtr path, const char* call) {
  auto it = out_.find(path);
  if (it != out_.end()) return it->second.get();
  Misuse(std::string(call) + " of a path that is not checked out");
  return nullptr;
}

PF_Err MaskServer::NumPaths(A_long* num_paths) {
  if (auto code = host_.faults().Hit(kind::kPathNumPaths)) return *code;
  if (num_paths == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  *num_paths = static_cast<A_long>(masks_.size());
  return PF_Err_NONE;
}

PF_Err MaskServer::PathInfo(A_long index, PF_PathID* id) {
  if (auto code = host_.faults().Hit(kind::kPathInfo)) return *code;
  if (id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  // Indexes start at 0 and IDs at 1: with two masks, index 1 gives ID 2 and index 2 is refused.
  if (index < 0 || static_cast<size_t>(index) >= masks_.size()) return PF_Err_INVALID_INDEX;
  *id = index + 1;
  return PF_Err_NONE;
}

PF_Err MaskServer::CheckoutPath(PF_PathID id, A_long what_time, A_long, A_u_long time_scale,
                                PF_PathOutlinePtr* path) {
  if (path == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *path = nullptr;
  // *path is already null, so a failure from here on leaves the module no stale pointer.
  if (auto code = host_.faults().Hit(kind::kPathCheckout)) return *code;
  if (time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  // An ID that names no mask (the mask was deleted, or none is chosen) checks out no path,
  // which the module reports as "No Path".
  if (id < 1 || static_cast<size_t>(id) > masks_.size()) return PF_Err_NONE;
  const Mask& mask = masks_[static_cast<size_t>(id) - 1];
  const PF_InData& in = host_.CallIn();
  // The scale is applied once, at checkout, so later queries return stored coordinates.
  const double dx = Factor(in.downsample_x);
  const double dy = Factor(in.downsample_y);
  auto outline = std::make_unique<Outline>();
  outline->id = id;
  outline->open = !mask.closed;
  // The cast keeps the fraction: what_time 5 at time_scale 2 is 2.5 seconds, where integer
  // division would give 2.
  for (const MaskVertex& v : mask.At(static_cast<double>(what_time) / time_scale)) {
    outline->vertices.push_back(ServedVertex(v, dx, dy));
  }
  *path = outline.get();
  // Moving the unique_ptr does not move the Outline, so the pointer handed out stays valid until
  // check-in. *path has to be set first because outline is empty afterwards.
  out_.emplace(outline.get(), std::move(outline));
  ++checkouts_;
  return PF_Err_NONE;
}

PF_Err MaskServer::CheckinPath(PF_PathID id, PF_Boolean, PF_PathOutlinePtr path) {
  const auto fault = host_.faults().Hit(kind::kPathCheckin);
  std::lock_guard lock(mutex_);
  auto it = out_.find(path);
  if (it == out_.end()) {
    Misuse("check-in of a path that is not checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A wrong ID leaves the path checked out, so a check-in under the right ID can still succeed.
  if (it->second->id != id) {
    Misuse("check-in of path " + std::to_string(it->second->id) + " under ID " +
           std::to_string(id));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // An injected failure is answered after the path is taken back: the module cannot retry a
  // check-in, and a test of its error path should not leave the path out.
  out_.erase(it);
  ++checkins_;
  return fault ? *fault : PF_Err_NONE;
}

PF_Err MaskServer::PathIsOpen(PF_PathOutlinePtr path, PF_Boolean* open) {
  if (auto code = host_.faults().Hit(kind::kPathIsOpen)) return *code;
  if (open == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  const Outline* o = Find(path, "PF_PathIsOpen");
  if (o == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *open = o->open;
  return PF_Err_NONE;
}

PF_Err MaskServer::PathNumSegments(PF_PathOutlinePtr path, A_long* segments) {
  if (auto code = host_.faults().Hit(kind::kPathNumSegments)) return *code;
  if (segments == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  const Outline* o = Find(path, "PF_PathNumSegments");
  if (o == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *segments = SegmentCount(o->vertices.size(), !o->open);
  return PF_Err_NONE;
}

PF_Err MaskServer::PathVertexInfo(PF_PathOutlinePtr path, A_long index, PF_PathVertex* vertex) {
  if (auto code = host_.faults().Hit(kind::kPathVertexInfo)) return *code;
  if (vertex == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  const Outline* o = Find(path, "PF_PathVertexInfo");
  if (o == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const int32_t segments = SegmentCount(o->vertices.size(), !o->open);
  // An index equal to segments is allowed: with three vertices, index 2 is the last of an open
  // mask and index 3 of a closed one wraps to 0. A single vertex has no segments but answers to
  // index 0. The empty test keeps the modulo below from dividing by zero.
  if (index < 0 || index > segments || o->vertices.empty()) return PF_Err_INVALID_INDEX;
  // Index segmentCount of a closed mask names the first vertex again.
  *vertex = o->vertices[static_cast<size_t>(index) % o->vertices.size()];
  return PF_Err_NONE;
}

PF_Err MaskServer::PathIsInverted(PF_PathID id, PF_Boolean* inverted) {
  if (auto code = host_.faults().Hit(kind::kPathIsInverted)) return *code;
  if (inverted == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard lock(mutex_);
  // This asks about the current mask, not an outline, so no checkout is needed. Unlike in
  // CheckoutPath, an unknown ID is an error.
  if (id < 1 || static_cast<size_t>(id) > masks_.size()) return PF_Err_INVALID_INDEX;
  *inverted = masks_[static_cast<size_t>(id) - 1].inverted;
  return PF_Err_NONE;
}

}  // namespace tavro::host
