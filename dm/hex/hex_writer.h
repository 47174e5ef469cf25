#pragma once
// Intel-HEX writer for a flat image: lines of up to 16 data bytes, never
// crossing a 64 KB boundary, each preceded by an extended linear address
// record when its upper 16 address bits differ from the last ones written
// (the reader starts at 0), then the end line.
#include <cstdint>
#include <string>

namespace dm {

class HexOutput {
 public:
  virtual ~HexOutput() = default;
  virtual bool Write(const std::string& text) = 0;
  // Asked before each group of 128 bytes.
  virtual bool StopRequested() { return false; }
};

enum class HexWriteResult { kOk, kStopped, kWriteError };

HexWriteResult WriteHex(const uint8_t* data, uint32_t length, uint32_t start, HexOutput& out);

// The end line: ":00000001FF" and a line feed.
extern const char kHexEndLine[];

}  // namespace dm
