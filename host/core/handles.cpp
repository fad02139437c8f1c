/*
 * Keeps the memory handles given to a module. A handle is the address of its Block's data pointer,
 * so Resize can swap the storage behind it while the handle stays the same. New and FromBytes
 * register a Block through Adopt; the other calls look it up under mutex_. Faults are consulted
 * before that mutex is taken or between two holds of it, never inside.
 */
#include "host/core/handles.h"

#include <cstring>

#include "host/core/faults.h"

namespace tavro::host {
namespace {

// One spare byte keeps zero-sized handles distinct and lockable.
std::unique_ptr<uint8_t[]> ZeroedStorage(uint64_t size) {
  auto storage = std::make_unique<uint8_t[]>(size + 1);
  std::memset(storage.get(), 0, size + 1);
  return storage;
}

}  // namespace

HandleTable::~HandleTable() = default;

HandleTable::Block* HandleTable::Find(PF_Handle h) const {
  // The handle is only compared, never dereferenced, so a stray or disposed pointer can be looked
  // up.
  auto it = blocks_.find(h);
  return it == blocks_.end() ? nullptr : it->second.get();
}

PF_Handle HandleTable::Adopt(std::unique_ptr<Block> block) {
  block->data = block->storage.get();
  // The Block lives on the heap, so moving its unique_ptr into the map leaves this address valid.
  PF_Handle h = &block->data;
  std::lock_guard lock(mutex_);
  blocks_.emplace(h, std::move(block));
  return h;
}

PF_Handle HandleTable::New(uint64_t size) {
  if (faults_.Hit(kind::kHandleNew)) return nullptr;
  auto block = std::make_unique<Block>();
  block->storage = ZeroedStorage(size);
  block->size = size;
  return Adopt(std::move(block));
}

void* HandleTable::Lock(PF_Handle h) {
  // A refused lock gives null and locks nothing, as a host short of memory answers.
  if (faults_.Hit(kind::kHandleLock)) return nullptr;
  std::lock_guard lock(mutex_);
  Block* b = Find(h);
  if (b == nullptr) {
    ++misuses_;
    return nullptr;
  }
  ++b->locks;
  return b->data;
}

void HandleTable::Unlock(PF_Handle h) {
  faults_.Hit(kind::kHandleUnlock);
  std::lock_guard lock(mutex_);
  Block* b = Find(h);
  // An unlock without a matching lock is a misuse too, and the count never drops below zero.
  if (b == nullptr || b->locks == 0) {
    ++misuses_;
    return;
  }
  --b->locks;
}

void HandleTable::Dispose(PF_Handle h) {
  faults_.Hit(kind::kHandleDispose);
  // Disposing null is counted as a call but not as a misuse.
  if (h == nullptr) return;
  std::lock_guard lock(mutex_);
  if (blocks_.erase(h) == 0) ++misuses_;
}

uint64_t HandleTable::Size(PF_Handle h) const {
  std::lock_guard lock(mutex_);
  Block* b = Find(h);
  return b == nullptr ? 0 : b->size;
}

PF_Err HandleTable::Resize(uint64_t size, PF_Handle* h) {
  {
    std::lock_guard lock(mutex_);
    // Checked before the fault count, so a bad handle does not use up a numbered call. The mutex
    // is then let go while the new storage is made, which is why the handle is looked up again
    // below.
    if (h == nullptr || Find(*h) == nullptr) {
      ++misuses_;
      return PF_Err_BAD_CALLBACK_PARAM;
    }
  }
  // Resizing shares its kind with New, so both advance the same call number.
  if (faults_.Hit(kind::kHandleNew)) return PF_Err_OUT_OF_MEMORY;
  auto storage = ZeroedStorage(size);
  std::lock_guard lock(mutex_);
  Block* b = Find(*h);
  if (b == nullptr) {  // disposed meanwhile by another thread
    ++misuses_;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Copies the smaller of the two sizes: 10 to 4 keeps the first 4 bytes, 4 to 10 leaves the last
  // 6 zero. The old storage is freed next, so a pointer from an earlier Lock must be fetched
  // again.
  std::memcpy(storage.get(), b->storage.get(), size < b->size ? size : b->size);
  b->storage = std::move(storage);
  b->data = b->storage.get();
  b->size = size;
  return PF_Err_NONE;
}

bool HandleTable::Owns(PF_Handle h) const {
  std::lock_guard lock(mutex_);
  return blocks_.count(h) != 0;
}

size_t HandleTable::Live() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

int64_t HandleTable::Misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

int HandleTable::Locks(PF_Handle h) const {
  std::lock_guard lock(mutex_);
  Block* b = Find(h);
  return b == nullptr ? 0 : b->locks;
}

std::vector<uint8_t> HandleTable::Bytes(PF_Handle h) const {
  std::lock_guard lock(mutex_);
  Block* b = Find(h);
  if (b == nullptr) return {};
  // The spare byte is left out, as size does not include it.
  return std::vector<uint8_t>(b->storage.get(), b->storage.get() + b->size);
}

PF_Handle HandleTable::FromBytes(const std::vector<uint8_t>& bytes) {
  // No fault is consulted, so handles made by the host itself do not shift the numbering of the
  // module's own calls.
  auto block = std::make_unique<Block>();
  block->storage = ZeroedStorage(bytes.size());
  if (!bytes.empty()) std::memcpy(block->storage.get(), bytes.data(), bytes.size());
  block->size = bytes.size();
  return Adopt(std::move(block));
}

}  // namespace tavro::host
