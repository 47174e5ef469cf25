/*
 * Keeps the blocks given to callers in a singly linked list, each in a malloc'd entry beside the
 * calloc'd block itself. Every walk or change of the list happens under one mutex, so allocation
 * and release may come from different threads.
 */
#include "frame/handed_out_blocks.h"

#include <cstdlib>

namespace hlvcmd {

HandedOutBlocks::~HandedOutBlocks() { ReleaseAll(); }

void* HandedOutBlocks::Allocate(size_t bytes) {
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) return nullptr;
  auto* entry = static_cast<Entry*>(std::malloc(sizeof(Entry)));
  // Without an entry the block could never be found again, so it is freed and the allocation fails
  // as a whole.
  if (entry == nullptr) {
    std::free(block);
    return nullptr;
  }
  entry->block = block;
  entry->next = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry** tail = &head_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return block;
}

bool HandedOutBlocks::Release(void* block) {
  if (block == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Walking by link address lets the head and inner entries be unlinked the same way.
  for (Entry** link = &head_; *link != nullptr; link = &(*link)->next) {
    Entry* entry = *link;
    if (entry->block != block) continue;
    *link = entry->next;
    std::free(entry->block);
    std::free(entry);
    return true;
  }
  return false;
}

size_t HandedOutBlocks::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (Entry* e = head_; e != nullptr; e = e->next) ++n;
  return n;
}

void HandedOutBlocks::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (head_ != nullptr) {
    Entry* entry = head_;
    head_ = entry->next;
    std::free(entry->block);
    std::free(entry);
  }
}

}  // namespace hlvcmd
