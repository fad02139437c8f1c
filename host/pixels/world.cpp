/*
 * Makes worlds that own their pixels, checks worlds handed in from elsewhere, and numbers pixel
 * buffers so that cached results can be matched to them. A process-wide map under one lock ties
 * each live buffer's address to its generation. OwnedWorld enters its buffer there through Point,
 * and takes it out before the buffer is freed or replaced. WorldWritten renews the number after a
 * write and WorldGeneration reads it. ViewOf works from the PF_EffectWorld fields alone, so it
 * does not need the map.
 */
#include "host/pixels/world.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace tavro::host {
namespace {

// Differs from the zero bytes of a cleared world, so a routine that clears straight across the row
// ends changes the padding too.
constexpr uint8_t kGuard = 0xA5;

// The buffers of the worlds alive, each with its generation.
struct Generations {
  std::mutex lock;
  std::unordered_map<const void*, uint64_t> of;
  std::atomic<uint64_t> last{0};
};

Generations& TheGenerations() {
  static Generations* g = new Generations;  // outlives every world, static ones too
  return *g;
}

void Register(const void* data) {
  if (data == nullptr) return;
  Generations& g = TheGenerations();
  // The counter is raised before it is read, so the first number given is 1 and 0 stays free to
  // mean an unknown buffer.
  const uint64_t next = ++g.last;
  const std::lock_guard hold(g.lock);
  g.of[data] = next;
}

void Forget(const void* data) {
  if (data == nullptr) return;
  Generations& g = TheGenerations();
  const std::lock_guard hold(g.lock);
  g.of.erase(data);
}

}  // namespace

int BytesPerPixel(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return 4;
    case Depth::k16:
      return 8;
    case Depth::k32:
      return 16;
  }
  return 4;
}

A_long WorldFlagsFor(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return PF_WorldFlag_WRITEABLE;
    case Depth::k16:
      return PF_WorldFlag_WRITEABLE | PF_WorldFlag_DEEP;
    case Depth::k32:
      return PF_WorldFlag_WRITEABLE | PF_WorldFlag_FLOAT;
  }
  return PF_WorldFlag_WRITEABLE;
}

PF_PixelFormat PixelFormatOf(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return PF_PixelFormat_ARGB32;
    case Depth::k16:
      return PF_PixelFormat_ARGB64;
    case Depth::k32:
      return PF_PixelFormat_ARGB128;
  }
  return PF_PixelFormat_INVALID;
}

std::optional<Depth> DepthOfFormat(PF_PixelFormat format) {
  if (format == PF_PixelFormat_ARGB32) return Depth::k8;
  if (format == PF_PixelFormat_ARGB64) return Depth::k16;
  if (format == PF_PixelFormat_ARGB128) return Depth::k32;
  return std::nullopt;
}

// Reads back what WorldFlagsFor writes. With neither bit set the world is 8-bit, as that depth has
// no flag of its own.
std::optional<Depth> DepthOf(const PF_EffectWorld& world) {
  const bool deep = (world.world_flags & PF_WorldFlag_DEEP) != 0;
  const bool flt = (world.world_flags & PF_WorldFlag_FLOAT) != 0;
  if (deep && flt) return std::nullopt;
  return deep ? Depth::k16 : flt ? Depth::k32 : Depth::k8;
}

// Rounds up: a side of 5 at factor 2 gives (5 + 1) / 2 = 3, and a side of 0 stays 0.
int DownsampledSide(int side, int factor) {
  // In 64 bits, so that a large factor cannot overflow the sum.
  return factor <= 1 ? side : static_cast<int>((int64_t{side} + factor - 1) / factor);
}

PF_Err ViewOf(const PF_EffectWorld* world, WorldView* view) {
  if (world == nullptr || world->width < 0 || world->height < 0) return PF_Err_BAD_CALLBACK_PARAM;
  const std::optional<Depth> depth = DepthOf(*world);
  if (!depth) return PF_Err_BAD_CALLBACK_PARAM;
  WorldView v;
  v.depth = *depth;
  v.width = world->width;
  v.height = world->height;
  v.rowbytes = world->rowbytes;
  v.data = static_cast<uint8_t*>(world->data);
  // The product is taken in 64 bits, so a huge width cannot wrap and pass. A negative rowbytes
  // fails here too. An empty world may have null data, since it has no row to read.
  if (!v.Empty() && (v.data == nullptr || v.rowbytes < int64_t{v.width} * v.Bytes())) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *view = v;
  return PF_Err_NONE;
}

uint64_t WorldGeneration(const void* data) {
  if (data == nullptr) return 0;
  Generations& g = TheGenerations();
  const std::lock_guard hold(g.lock);
  const auto it = g.of.find(data);
  return it == g.of.end() ? 0 : it->second;
}

void WorldWritten(const void* data) {
  if (data == nullptr) return;
  Generations& g = TheGenerations();
  const uint64_t next = ++g.last;
  const std::lock_guard hold(g.lock);
  // A lookup rather than operator[], so a buffer that was never registered gains no entry and its
  // generation stays 0.
  const auto it = g.of.find(data);
  if (it != g.of.end()) it->second = next;
}

OwnedWorld::OwnedWorld(int width, int height, Depth depth, int extra_padding) : depth_(depth) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || extra_padding < 0 ||
      extra_padding > kMaxSide) {
    throw std::invalid_argument("world size out of range");
  }
  // Rows stay 4-byte aligned, so every channel type can be read in place.
  const int64_t row = int64_t{width} * BytesPerPixel(depth) + kRowPadding + extra_padding;
  // Rounds up to a multiple of 4. Three 8-bit pixels with extra_padding 1 make 12 + 24 + 1 = 37
  // bytes, stored as 40, so 28 bytes of padding follow the pixels.
  const int64_t rowbytes = (row + 3) / 4 * 4;
  // One pass over the pixels: the buffer is made transparent black and only the padding is
  // written again (a frame's worlds are large, and clearing them was a fifth of a light frame).
  storage_.assign(static_cast<size_t>(rowbytes * std::max(height, 1)), height > 0 ? 0 : kGuard);
  world_.world_flags = WorldFlagsFor(depth);
  world_.rowbytes = static_cast<A_long>(rowbytes);
  world_.width = width;
  world_.height = height;
  world_.extent_hint = {0, 0, width, height};
  world_.pix_aspect_ratio = {1, 1};
  Point();
  const size_t pixel_bytes = static_cast<size_t>(width) * BytesPerPixel(depth);
  for (int y = 0; y < height; ++y) {
    std::memset(storage_.data() + rowbytes * y + pixel_bytes, kGuard,
                static_cast<size_t>(rowbytes) - pixel_bytes);
  }
}

// Moving the vector hands over the same buffer, so its address and generation stay valid and
// nothing is registered again. The other world is cleared so that its destructor does not forget a
// buffer that now belongs here.
OwnedWorld::OwnedWorld(OwnedWorld&& other) noexcept
    : depth_(other.depth_), storage_(std::move(other.storage_)), world_(other.world_) {
  other.world_ = {};
}

OwnedWorld& OwnedWorld::operator=(OwnedWorld&& other) noexcept {
  if (this == &other) return *this;
  // The old address must be forgotten while world_ still holds it. The incoming buffer keeps the
  // generation it had.
  Forget(world_.data);
  depth_ = other.depth_;
  storage_ = std::move(other.storage_);
  world_ = other.world_;
  other.world_ = {};
  return *this;
}

OwnedWorld::OwnedWorld(const OwnedWorld& other)
    : depth_(other.depth_), storage_(other.storage_), world_(other.world_) {
  // Until this call the copied world_ still points at the other world's pixels. The copy gets its
  // own generation, though its bytes are equal.
  Point();
}

OwnedWorld& OwnedWorld::operator=(const OwnedWorld& other) {
  if (this != &other) {
    Forget(world_.data);
    depth_ = other.depth_;
    storage_ = other.storage_;
    world_ = other.world_;
    // The vector may have kept its old buffer for the new pixels, so even an unchanged address
    // needs a new generation.
    Point();
  }
  return *this;
}

// The body runs before storage_ is destroyed, so the entry is gone before the address can be
// handed out again.
OwnedWorld::~OwnedWorld() { Forget(world_.data); }

// Every buffer a world is given starts a generation, so a buffer freed and made again at
// the same address is never taken for the one before.
void OwnedWorld::Point() {
  world_.data = storage_.empty() ? nullptr : storage_.data();
  Register(world_.data);
}

bool OwnedWorld::PaddingIntact() const {
  const size_t pixel_bytes = static_cast<size_t>(world_.width) * BytesPerPixel(depth_);
  for (int y = 0; y < world_.height; ++y) {
    const uint8_t* row = storage_.data() + static_cast<size_t>(world_.rowbytes) * y;
    if (std::any_of(row + pixel_bytes, row + world_.rowbytes,
                    [](uint8_t b) { return b != kGuard; })) {
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> OwnedWorld::Pixels() const {
  const size_t pixel_bytes = static_cast<size_t>(world_.width) * BytesPerPixel(depth_);
  std::vector<uint8_t> out;
  out.reserve(pixel_bytes * world_.height);
  for (int y = 0; y < world_.height; ++y) {
    const uint8_t* row = storage_.data() + static_cast<size_t>(world_.rowbytes) * y;
    out.insert(out.end(), row, row + pixel_bytes);
  }
  return out;
}

}  // namespace tavro::host
