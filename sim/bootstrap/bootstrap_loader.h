#pragma once
// The board before its flash program runs: the processor's ROM loader (0x00
// is answered 0xD5, then code is taken: the ping program or the boot file),
// and the boot loader that the boot file brings (0x30 -> 0xAA, then load,
// range and start frames; or the baud-code handshake of a resident loader).
// Pure logic: bytes in, bytes out, with the time of each byte for gaps.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/model/board_config.h"
#include "sim/model/report.h"

namespace ksim {

struct BootstrapOptions {
  int ignore_sync = 0;  // 0x00 bytes the ROM loader leaves unanswered; -1: all
  // Answer the n-th boot-loader frame (1-based, counting all frames) with an
  // error frame carrying this code instead of the acknowledgement.
  std::map<int, uint8_t> frame_errors;
  bool resident = false;  // the board starts (and ends) with its boot loader running
  int reply_delay_ms = 0;  // slow loaders: wait this long before each answer
};

class BootstrapLoader {
 public:
  enum class State { kRom, kRomTaking, kBootRunning, kLoader, kLoaderZero, kAttachCode, kStarted };

  BootstrapLoader(const BoardConfig& board, Report& report, BootstrapOptions options);

  // One received byte at time `now_ms`; answer bytes are appended to `out`.
  void Feed(uint8_t byte, uint32_t now_ms, std::vector<uint8_t>* out);
  // Called when no byte came for a while; may answer (a lone 0x00 to the
  // boot loader means the board was reset and the ROM loader answers).
  void Idle(uint32_t now_ms, std::vector<uint8_t>* out);
  // Milliseconds until Idle() has something to do, or -1.
  int IdleDeadline(uint32_t now_ms) const;

  // True once the start frame (or the handshake) started the flash program.
  bool FlashProgramStarted() const { return state_ == State::kStarted; }
  // Back to the state after power-on (ROM loader, or boot loader if resident).
  void Reset();
  State CurrentState() const { return state_; }

 private:
  void FeedRom(uint8_t byte, std::vector<uint8_t>* out);
  void FeedCode(uint8_t byte, std::vector<uint8_t>* out);
  void FeedFrame(uint8_t byte, std::vector<uint8_t>* out);
  void FrameDone(std::vector<uint8_t>* out);
  void Ack(std::vector<uint8_t>* out);
  void ErrorFrame(uint8_t code, std::vector<uint8_t>* out);
  void AnswerSync(std::vector<uint8_t>* out);

  const BoardConfig& board_;
  Report& report_;
  BootstrapOptions options_;
  std::map<uint32_t, uint8_t> flash_bytes_;  // the flash file, by address
  std::set<uint32_t> loaded_;                // addresses the load frames filled

  State state_ = State::kRom;
  int syncs_seen_ = 0;
  size_t code_pos_ = 0;
  bool ping_alive_ = false, boot_alive_ = false;
  uint32_t last_byte_ms_ = 0;
  std::vector<uint8_t> frame_;
  int frames_ = 0;
  bool range_seen_ = false;
};

}  // namespace ksim
