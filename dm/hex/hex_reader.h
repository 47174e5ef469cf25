#pragma once
// Intel-HEX reader: data records (type 00) into a record list sorted by
// address; extended segment (02) and linear (04) addresses; start-address
// records (03, 05) ignored; the end record (01) ends the file.
#include <cstdint>

#include "dm/hex/byte_input.h"
#include "dm/hex/image.h"

namespace dm {

enum class HexReadResult {
  kOk,
  kStopped,        // the hooks asked to stop
  kChecksumError,  // types 00, 01, 02, 04
  kUnknownType,    // record type above 05
  kBadFormat,      // no record, a non-hex digit, end of file inside a record
                   // or before the end record, data beyond 4 GiB, a line
                   // between records that is neither blank nor a record, a
                   // record (its checksum holding) behind text before the first
};

class HexReadHooks {
 public:
  virtual ~HexReadHooks() = default;
  // Asked before each record.
  virtual bool StopRequested() { return false; }
  // Bytes read so far × 100 ÷ file size, after each record of type 00-02, 04.
  virtual void Progress(int32_t /*percent*/) {}
};

struct HexReadStats {
  uint32_t image_size = 0;    // sum of data record lengths
  uint32_t record_count = 0;  // data records
};

// Fills `out` (cleared first). On any result other than kOk `out` is empty.
HexReadResult ReadHex(ByteInput& in, HexReadHooks& hooks, RecordList* out, HexReadStats* stats);

}  // namespace dm
