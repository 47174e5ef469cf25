#pragma once
// What HLVDm knows about the target's flash layout between calls.
#include <cstdint>
#include <vector>

#include "iface/records.h"

namespace dm {

struct GeometryState {
  std::vector<FlashLibInfo> found;  // identities seen since the last selection
  FlashLibInfo selected{};
  uint8_t bank = 0;
  uint32_t flash_start = 0;
  uint32_t flash_end = 0;  // 0: no geometry read yet
};

}  // namespace dm
