// Host memory handles, as the module's handle callbacks see them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hostapi/pf_types.h"

namespace tavro::host {

class Faults;

// Every handle made here is tracked until disposed, so a test can show that the module
// leaves none behind and never touches one it does not own. Safe to use from several
// threads at once; a locked handle's bytes belong to whoever locked it.
class HandleTable {
 public:
  explicit HandleTable(Faults& faults) : faults_(faults) {}
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Zero-filled; null when a fault says so.
  PF_Handle New(uint64_t size);
  void* Lock(PF_Handle h);
  void Unlock(PF_Handle h);
  void Dispose(PF_Handle h);
  uint64_t Size(PF_Handle h) const;
  [[nodiscard]] PF_Err Resize(uint64_t size, PF_Handle* h);

  bool Owns(PF_Handle h) const;
  size_t Live() const;
  int Locks(PF_Handle h) const;
  // Calls on handles the table does not hold (double dispose, a stray pointer).
  int64_t Misuses() const;

  // The host's own copy and view of a handle's bytes (no counting, no faults).
  std::vector<uint8_t> Bytes(PF_Handle h) const;
  PF_Handle FromBytes(const std::vector<uint8_t>& bytes);

 private:
  struct Block {
    void* data = nullptr;  // the handle is the address of this member
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> storage;
    int locks = 0;
  };
  Block* Find(PF_Handle h) const;  // with mutex_ held
  PF_Handle Adopt(std::unique_ptr<Block> block);

  Faults& faults_;
  mutable std::mutex mutex_;
  std::map<PF_Handle, std::unique_ptr<Block>> blocks_;
  int64_t misuses_ = 0;
};

}  // namespace tavro::host
