// Any bytes as an Intel-HEX file: the reader ends with a result, never past
// its input; an accepted image is sorted by address and its sizes add up, and
// its address runs are ordered, apart and cover every record.
#include <cstdint>
#include <cstdlib>

#include "dm/hex/hex_reader.h"
#include "dm/hex/image_extents.h"

namespace {

class StopNever : public dm::HexReadHooks {
 public:
  void Progress(int32_t percent) override {
    if (percent < 0 || percent > 100) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dm::ByteInput in(data, size);
  StopNever hooks;
  dm::RecordList list;
  dm::HexReadStats stats;
  if (dm::ReadHex(in, hooks, &list, &stats) != dm::HexReadResult::kOk) {
    if (!list.empty() || stats.image_size != 0) std::abort();
    return 0;
  }
  uint64_t total = 0;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const dm::HexRecord& r = list.records[i];
    if (i > 0 && list.records[i - 1].address > r.address) std::abort();
    if (uint64_t{r.offset} + r.length > list.bytes.size()) std::abort();
    total += r.length;
  }
  if (total != stats.image_size || list.records.size() != stats.record_count) std::abort();

  const dm::ImageExtents extents = dm::RecordExtents(list, 0);
  for (size_t i = 0; i < extents.runs.size(); ++i) {
    if (extents.runs[i].first > extents.runs[i].last) std::abort();
    if (i > 0 && extents.runs[i - 1].last + 1 >= extents.runs[i].first) std::abort();
  }
  for (const dm::HexRecord& r : list.records) {
    if (r.length == 0) continue;
    bool covered = false;
    for (const dm::Extent& e : extents.runs)
      covered |= e.first <= r.address && uint64_t{r.address} + r.length - 1 <= e.last;
    if (!covered) std::abort();
  }
  return 0;
}
