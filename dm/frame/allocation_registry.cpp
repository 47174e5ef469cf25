/*
 * Blocks come zeroed from calloc and are remembered in blocks_, until Release or the destructor
 * frees them.
 */
#include "dm/frame/allocation_registry.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace dm {

AllocationRegistry::~AllocationRegistry() {
  for (void* block : blocks_) std::free(block);
}

void* AllocationRegistry::Allocate(size_t bytes) {
  blocks_.reserve(blocks_.size() + 1);  // no leak if the append would throw
  // calloc may answer null for zero bytes, which would look like exhausted memory, so one byte is
  // requested instead.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  blocks_.push_back(block);
  return block;
}

bool AllocationRegistry::Release(void* block) {
  auto it = std::find(blocks_.begin(), blocks_.end(), block);
  if (it == blocks_.end() || block == nullptr) return false;
  std::free(block);
  blocks_.erase(it);
  return true;
}

}  // namespace dm
