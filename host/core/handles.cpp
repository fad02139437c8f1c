#include "host/core/handles.h"

#include <cstring>

#include "host/core/faults.h"

namespace tavro::host {

HandleTable::~HandleTable() = default;

HandleTable::Block* HandleTable::Find(PF_Handle h) const {
  auto it = blocks_.find(h);
  return it == blocks_.end() ? nullptr : it->second.get();
}

PF_Handle HandleTable::New(uint64_t size) {
  if (faults_.Hit(kind::kHandleNew)) return nullptr;
  auto block = std::make_unique<Block>();
  // One spare byte keeps zero-sized handles distinct and lockable.
  block->storage = std::make_unique<uint8_t[]>(size + 1);
  std::memset(block->storage.get(), 0, size + 1);
  block->data = block->storage.get();
  block->size = size;
  PF_Handle h = &block->data;
  blocks_.emplace(h, std::move(block));
  return h;
}

void* HandleTable::Lock(PF_Handle h) {
  faults_.Hit(kind::kHandleLock);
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
  Block* b = Find(h);
  if (b == nullptr || b->locks == 0) {
    ++misuses_;
    return;
  }
  --b->locks;
}

void HandleTable::Dispose(PF_Handle h) {
  faults_.Hit(kind::kHandleDispose);
  if (h == nullptr) return;
  if (blocks_.erase(h) == 0) ++misuses_;
}

uint64_t HandleTable::Size(PF_Handle h) const {
  Block* b = Find(h);
  return b == nullptr ? 0 : b->size;
}

PF_Err HandleTable::Resize(uint64_t size, PF_Handle* h) {
  Block* b = h == nullptr ? nullptr : Find(*h);
  if (b == nullptr) {
    ++misuses_;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (faults_.Hit(kind::kHandleNew)) return PF_Err_OUT_OF_MEMORY;
  auto storage = std::make_unique<uint8_t[]>(size + 1);
  std::memset(storage.get(), 0, size + 1);
  std::memcpy(storage.get(), b->storage.get(), size < b->size ? size : b->size);
  b->storage = std::move(storage);
  b->data = b->storage.get();
  b->size = size;
  return PF_Err_NONE;
}

int HandleTable::Locks(PF_Handle h) const {
  Block* b = Find(h);
  return b == nullptr ? 0 : b->locks;
}

std::vector<uint8_t> HandleTable::Bytes(PF_Handle h) const {
  Block* b = Find(h);
  if (b == nullptr) return {};
  return std::vector<uint8_t>(b->storage.get(), b->storage.get() + b->size);
}

PF_Handle HandleTable::FromBytes(const std::vector<uint8_t>& bytes) {
  auto block = std::make_unique<Block>();
  block->storage = std::make_unique<uint8_t[]>(bytes.size() + 1);
  std::memset(block->storage.get(), 0, bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(block->storage.get(), bytes.data(), bytes.size());
  block->data = block->storage.get();
  block->size = bytes.size();
  PF_Handle h = &block->data;
  blocks_.emplace(h, std::move(block));
  return h;
}

}  // namespace tavro::host
