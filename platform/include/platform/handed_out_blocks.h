#pragma once
// Blocks a library hands to its caller inside result records. Every block
// stays listed until the caller gives it back through the library's free
// function, or the library is unloaded (the destructor releases the rest).
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "platform/export.h"

namespace plat {

class PLAT_API HandedOutBlocks {
 public:
  HandedOutBlocks() = default;
  ~HandedOutBlocks();
  HandedOutBlocks(const HandedOutBlocks&) = delete;
  HandedOutBlocks& operator=(const HandedOutBlocks&) = delete;

  // A zeroed block of `bytes`, listed at the end. Never the same address
  // twice while listed, even for 0 bytes, so every table has an address of
  // its own. nullptr when memory is exhausted.
  void* Allocate(size_t bytes) noexcept;
  // As Allocate for `count` elements; throws std::bad_alloc when exhausted.
  template <class T>
  T* AllocateArray(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = Allocate(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  // Releases a listed block; false (nothing changes) for any other pointer.
  bool Release(void* block);
  size_t Count() const;
  void ReleaseAll();

 private:
  mutable std::mutex mutex_;
  std::vector<void*> blocks_;
};

}  // namespace plat
