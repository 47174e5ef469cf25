// DmGetHexFileInfo: the image size and the flash sectors the image touches.
#include <algorithm>
#include <vector>

#include "dm/frame/api.h"
#include "dm/frame/state.h"
#include "dm/hex/image_extents.h"
#include "iface/return_codes.h"

namespace dm {
namespace {

// Marks the sectors of every block that bytes [first, last] touch.
void MarkRange(const SectorBlock* blocks, uint16_t block_count, std::vector<std::vector<bool>>& marks,
               uint64_t first, uint64_t last) {
  for (uint16_t b = 0; b < block_count; ++b) {
    const SectorBlock& block = blocks[b];
    const uint64_t size = block.sector_size;
    if (size == 0 || block.sector_count == 0) continue;
    const uint64_t start = block.start;
    const uint64_t end = start + size * block.sector_count;  // exclusive
    if (last < start || first >= end) continue;
    const uint64_t from = (std::max(first, start) - start) / size;
    const uint64_t to = (std::min(last, end - 1) - start) / size;
    for (uint64_t j = from; j <= to; ++j) marks[b][j] = true;
  }
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Without a login there is no flash layout: the entries are the address runs
// the image covers (first, last, length), so a caller can check an image
// before a device is touched. An image that gives one address two different
// bytes has no defined content there: 225, and no table.
int32_t ImageRuns(uint32_t offset, HexFileInfo* info) {
  State& s = GetState();
  const Image& image = s.image;
  ImageExtents extents;
  if (image.flat_present && !image.flat.empty())
    extents.runs.push_back(Extent{offset, uint64_t{offset} + image.flat.size() - 1});
  else
    extents = RecordExtents(image.list, offset);
  info->sector_count = 0;
  if (extents.conflict) return rc::kInvalidFileFormat;
  auto* table = s.registry.AllocateArray<HexSector>(extents.runs.size());
  for (size_t i = 0; i < extents.runs.size(); ++i) {
    const uint32_t first = Clamp32(extents.runs[i].first);
    const uint32_t last = Clamp32(extents.runs[i].last);
    table[i] = HexSector{first, last, last - first + 1};
  }
  info->sector_count = static_cast<uint32_t>(extents.runs.size());
  info->sectors = table;
  return rc::kSuccessful;
}

}  // namespace

int32_t GetHexFileInfo(uint32_t offset, HexFileInfo* info) {
  State& s = GetState();
  if (info == nullptr) return rc::kFailed;
  const Image& image = s.image;
  info->image_size = image.image_size;
  if (!s.logged_in) return ImageRuns(offset, info);
  SectorInfos geometry{};
  const bool have_blocks = GetSectorInfos(nullptr, &geometry) == rc::kSuccessful;
  const uint16_t block_count = have_blocks ? geometry.block_count : 0;
  std::vector<std::vector<bool>> marks(block_count);
  for (uint16_t b = 0; b < block_count; ++b) marks[b].assign(geometry.blocks[b].sector_count, false);

  if (block_count > 0) {
    if (image.flat_present && !image.flat.empty()) {
      MarkRange(geometry.blocks, block_count, marks, offset, uint64_t{offset} + image.flat.size() - 1);
    } else {
      for (const HexRecord& r : image.list.records) {
        if (r.length == 0) continue;
        const uint64_t first = uint64_t{r.address} + offset;
        MarkRange(geometry.blocks, block_count, marks, first, first + r.length - 1);
      }
    }
  }
  size_t marked = 0;
  for (const auto& m : marks) marked += static_cast<size_t>(std::count(m.begin(), m.end(), true));
  auto* table = s.registry.AllocateArray<HexSector>(marked);
  size_t n = 0;
  for (uint16_t b = 0; b < block_count; ++b) {
    const SectorBlock& block = geometry.blocks[b];
    for (uint32_t j = 0; j < block.sector_count; ++j) {
      if (!marks[b][j]) continue;
      const uint32_t first = block.start + j * block.sector_size;
      table[n++] = HexSector{first, first + block.sector_size - 1, block.sector_size};
    }
  }
  info->sector_count = static_cast<uint32_t>(marked);
  info->sectors = table;
  if (geometry.blocks != nullptr) FreeMemory(geometry.blocks);
  return rc::kSuccessful;
}

}  // namespace dm
