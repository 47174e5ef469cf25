#pragma once
// A power cut at a chosen point of an update: the port below the line watches
// what the host sends and, at the point, cuts the board off the line (nothing
// more is read or sent) and tells the simulator, which switches the board off.
// The cut comes before the board acknowledges the telegram that reached the
// point, so the host's link notices at once instead of waiting for a reply.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/io/forwarding_port.h"
#include "sim/model/board_config.h"

namespace ksim {

struct PowerCut {
  enum class At {
    kNone,
    kLogin,        // while the loaders take the boot and flash files
    kErase,        // as the erase request arrives; part of the chip is erased
    kProgramBank,  // at the second programming request into `bank`
    kExit,         // as the exit command arrives; the flash is complete
  };
  At at = At::kNone;
  size_t bank = 0;
};

// "login", "erase", "program:N", "exit"; false for anything else.
bool ParsePowerCut(const std::string& text, PowerCut* cut);

class PowerCutPort : public ForwardingPort {
 public:
  PowerCutPort(plat::SerialPort& inner, const PowerCut& cut, std::vector<BankConfig> banks,
               std::function<void()> on_cut);

  // The board runs its flash program (3964R telegrams) or its loaders.
  void SetFlashProgram(bool on);
  // Power is back: the line works again (the cut strikes only once).
  void Restore();

  int Write(const uint8_t* data, size_t size) override;
  int Read(uint8_t* data, size_t size, int timeout_ms) override;
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override;

 private:
  // True when this host character reaches the cut point.
  bool Track(uint8_t c);

  PowerCut cut_;
  std::vector<BankConfig> banks_;
  std::function<void()> on_cut_;
  std::atomic<bool> flash_program_{false};
  std::atomic<bool> off_{false};
  bool fired_ = false;
  uint64_t loader_bytes_ = 0;
  enum class State { kIdle, kData, kDle, kBcc } state_ = State::kIdle;
  std::vector<uint8_t> head_;  // the first data bytes of the host's telegram
  int bank_writes_ = 0;
};

}  // namespace ksim
