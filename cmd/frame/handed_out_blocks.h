#pragma once
// Result lists handed to a caller: every block stays listed until the caller
// gives it back (CmmFreeMemory) or the library is unloaded.
#include <cstddef>
#include <mutex>

namespace hlvcmd {

class HandedOutBlocks {
 public:
  HandedOutBlocks() = default;
  HandedOutBlocks(const HandedOutBlocks&) = delete;
  HandedOutBlocks& operator=(const HandedOutBlocks&) = delete;
  ~HandedOutBlocks();

  // Allocates a zeroed block of `bytes` (at least 1) and enters it at the end.
  // nullptr when memory is exhausted.
  void* Allocate(size_t bytes);
  // Releases a listed block; false (nothing changes) for any other pointer.
  bool Release(void* block);
  size_t Count() const;
  void ReleaseAll();

 private:
  struct Entry {
    void* block;
    Entry* next;
  };
  mutable std::mutex mutex_;
  Entry* head_ = nullptr;
};

}  // namespace hlvcmd
