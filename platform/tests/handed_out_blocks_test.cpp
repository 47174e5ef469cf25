// Result blocks handed to a library's caller and given back one by one.
#include "platform/handed_out_blocks.h"

#include <gtest/gtest.h>

namespace {

TEST(HandedOutBlocks, AnyBlockIsReleasedOnceWhereverItStands) {
  plat::HandedOutBlocks blocks;
  void* a = blocks.Allocate(8);
  void* b = blocks.Allocate(16);
  void* c = blocks.Allocate(0);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(blocks.Release(a));
  EXPECT_FALSE(blocks.Release(a));
  EXPECT_TRUE(blocks.Release(c));
  EXPECT_TRUE(blocks.Release(b));
  EXPECT_FALSE(blocks.Release(nullptr));
  int local = 0;
  EXPECT_FALSE(blocks.Release(&local));
  EXPECT_EQ(blocks.Count(), 0u);
  blocks.Allocate(4);  // released by the destructor (as at unload)
}

}  // namespace
