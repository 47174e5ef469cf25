#pragma once
// The address runs a record list covers, and whether two records give one
// address different bytes. Before a login there is no flash layout, so these
// runs are what HLVDm can tell a caller about where an image lies.
#include <cstdint>
#include <vector>

#include "dm/hex/image.h"

namespace dm {

struct Extent {
  uint64_t first;
  uint64_t last;  // inclusive
};

struct ImageExtents {
  std::vector<Extent> runs;  // ascending, neither overlapping nor adjacent
  bool conflict = false;     // some address is given two different bytes
};

// `list` must be sorted by address (as the reader leaves it); `offset` is
// added to every address.
ImageExtents RecordExtents(const RecordList& list, uint32_t offset);

}  // namespace dm
