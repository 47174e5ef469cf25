#pragma once
// Blocks handed to the caller inside result records. They stay ours until the
// caller gives them back through DmFreeMemory, or the library is unloaded.
#include <cstddef>
#include <vector>

namespace dm {

class AllocationRegistry {
 public:
  AllocationRegistry() = default;
  ~AllocationRegistry();
  AllocationRegistry(const AllocationRegistry&) = delete;
  AllocationRegistry& operator=(const AllocationRegistry&) = delete;

  // A zeroed block of `bytes` (never null, even for 0 bytes, so every table
  // has an address of its own), appended to the registry.
  void* Allocate(size_t bytes);
  template <class T>
  T* AllocateArray(size_t count) {
    return static_cast<T*>(Allocate(count * sizeof(T)));
  }
  // Releases a registered block; false when the block is not ours.
  bool Release(void* block);
  size_t size() const { return blocks_.size(); }

 private:
  std::vector<void*> blocks_;
};

}  // namespace dm
