// Any bytes as an Intel-HEX file: the reader ends with a result, never past
// its input; an accepted image is sorted by address and its sizes add up.
#include <cstdint>
#include <cstdlib>

#include "dm/hex/hex_reader.h"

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
  return 0;
}
