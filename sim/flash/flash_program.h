#pragma once
// The target-side flash program: one request message in, one reply message
// out. Long answers (read data, sector status, erase failure lists) go out in
// pieces that the host fetches with continuation requests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/model/nor_flash.h"
#include "sim/model/report.h"

namespace ksim {

// Status bytes the flash program answers with.
namespace status {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kMore = 0x01;          // a continuation carries more list bytes
constexpr uint8_t kShortRequest = 0x03;  // request shorter than its command needs
constexpr uint8_t kSectorInvalid = 0x20;
constexpr uint8_t kNotBlank = 0x21;      // erase failed, or programming needed a 0 -> 1 bit
constexpr uint8_t kBlank = 0x22;
constexpr uint8_t kOutsideFlash = 0x30;  // address in no bank, or not whole pages in a page bank
constexpr uint8_t kNoAccess = 0x45;      // read before an accepted password
constexpr uint8_t kLibNotFound = 0x80;
constexpr uint8_t kNoLibSelected = 0x81;
constexpr uint8_t kBadPassword = 0x90;
constexpr uint8_t kUnknownCommand = 0xEE;  // reply byte 0 for a command the program does not know
}  // namespace status

struct FlashProgramOptions {
  std::optional<std::string> password;  // unset: every password is accepted
  // Sectors whose start lies in one of these ranges fail to erase.
  std::vector<std::pair<uint32_t, uint32_t>> erase_failures;
  // This byte flips a bit after it was programmed (flash/spoil_fault.h).
  std::optional<uint32_t> spoil_after_program;
};

class FlashProgram {
 public:
  FlashProgram(NorFlash& flash, Report& report, FlashProgramOptions options);

  std::vector<uint8_t> Handle(std::span<const uint8_t> request);
  // True after the exit command was answered.
  bool ExitRequested() const { return exit_requested_; }
  // Program start: no library selected, no password, nothing pending.
  void Restart();

 private:
  std::vector<uint8_t> Login();
  std::vector<uint8_t> FindLibrary(std::span<const uint8_t> rq);
  std::vector<uint8_t> SelectLibrary(std::span<const uint8_t> rq);
  std::vector<uint8_t> SetBase(std::span<const uint8_t> rq);
  std::vector<uint8_t> ProgramBytes(std::span<const uint8_t> rq);
  std::vector<uint8_t> ReadStart(std::span<const uint8_t> rq);
  std::vector<uint8_t> SectorStatus(std::span<const uint8_t> rq);
  std::vector<uint8_t> EraseRange(uint8_t cmd, std::span<const uint8_t> rq);
  std::vector<uint8_t> EraseChip();
  std::vector<uint8_t> Password(std::span<const uint8_t> rq);
  std::vector<uint8_t> Continue(uint8_t cont);

  bool CheckLength(std::span<const uint8_t> rq, size_t expected);
  // Erases the sectors; returns the failure entries (address, code).
  std::vector<uint8_t> EraseSectors(const std::vector<NorFlash::SectorRef>& sectors, uint16_t* failures);

  NorFlash& flash_;
  Report& report_;
  FlashProgramOptions options_;
  bool library_selected_ = false;
  bool password_accepted_ = false;
  bool exit_requested_ = false;

  // The answer still to be fetched with continuations.
  struct Pending {
    uint8_t continuation = 0;  // 0xF3, 0xF6, 0xF7, 0xF9; 0 = none
    uint8_t status = 0;        // status of continuation replies that carry bytes
    std::vector<uint8_t> stream;
    size_t pos = 0;
  } pending_;
};

}  // namespace ksim
