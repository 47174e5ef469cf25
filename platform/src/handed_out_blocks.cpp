/*
 * Hands out zeroed heap blocks and lists each one under a mutex, so that Release frees only
 * pointers still on the list and the destructor frees what remains.
 */
#include "platform/handed_out_blocks.h"

#include <algorithm>
#include <cstdlib>

namespace plat {

HandedOutBlocks::~HandedOutBlocks() { ReleaseAll(); }

void* HandedOutBlocks::Allocate(size_t bytes) noexcept {
  // A request for 0 bytes still gets one byte, so null means only failure.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(block);
  } catch (...) {  // the list could not grow
    std::free(block);
    return nullptr;
  }
  return block;
}

bool HandedOutBlocks::Release(void* block) {
  if (block == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(blocks_.begin(), blocks_.end(), block);
  // An unlisted pointer is refused before std::free sees it.
  if (it == blocks_.end()) return false;
  std::free(block);
  blocks_.erase(it);
  return true;
}

size_t HandedOutBlocks::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

void HandedOutBlocks::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (void* block : blocks_) std::free(block);
  blocks_.clear();
}

}  // namespace plat
