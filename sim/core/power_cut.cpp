/*
 * Passes the line's traffic through while following what the host sends, and makes the line dead
 * at the chosen point. Read hands the characters to Track, which counts them while the loaders run
 * and parses telegrams while the flash program runs. Once Track reports the point, off_ silences
 * both directions until Restore, and fired_ keeps the cut from striking again.
 */
#include "sim/core/power_cut.h"

#include <cstdlib>
#include <string>

namespace ksim {

namespace {
constexpr uint8_t kStx = 0x02, kEtx = 0x03, kDle = 0x10, kEtb = 0x17;
// Flash-program requests (the simulator's own copy of the codes).
constexpr uint8_t kProgram = 0x05, kEraseRange = 0x07, kExit = 0x08, kEraseRange2 = 0x09, kEraseChip = 0x0A;
// Host characters of the login after which a login cut strikes: inside the
// flash file's frames, with or without the device search before.
constexpr uint64_t kLoginCutBytes = 400;
}  // namespace

// A bank takes one or two digits: "program:3" gives bank 3, "program:123" is refused for its
// length. On false, *cut stays as it was.
bool ParsePowerCut(const std::string& text, PowerCut* cut) {
  if (text == "login") *cut = {PowerCut::At::kLogin, 0};
  else if (text == "erase") *cut = {PowerCut::At::kErase, 0};
  else if (text == "exit") *cut = {PowerCut::At::kExit, 0};
  else if (text.rfind("program:", 0) == 0 && text.size() > 8 && text.size() < 11 &&
           text.find_first_not_of("0123456789", 8) == std::string::npos)
    *cut = {PowerCut::At::kProgramBank, static_cast<size_t>(std::atoi(text.c_str() + 8))};
  else return false;
  return true;
}

PowerCutPort::PowerCutPort(plat::SerialPort& inner, const PowerCut& cut, std::vector<BankConfig> banks,
                           std::function<void()> on_cut)
    : ForwardingPort(inner), cut_(cut), banks_(std::move(banks)), on_cut_(std::move(on_cut)) {}

void PowerCutPort::SetFlashProgram(bool on) { flash_program_ = on; }

void PowerCutPort::Restore() { off_ = false; }

int PowerCutPort::Write(const uint8_t* data, size_t size) {
  if (off_) return static_cast<int>(size);  // a board without power sends nothing
  return inner_.Write(data, size);
}

// Returns only the characters before the cut point: with ten read and the point at index 6, the
// caller gets six and the rest are dropped.
int PowerCutPort::Read(uint8_t* data, size_t size, int timeout_ms) {
  const int n = inner_.Read(data, size, timeout_ms);
  for (int i = 0; i < n; ++i) {
    if (off_) return i;
    if (Track(data[i])) {
      off_ = true;
      fired_ = true;
      on_cut_();
      return i;
    }
  }
  return n;
}

int PowerCutPort::ReadExact(uint8_t* data, size_t size, int timeout_ms) {
  const int n = Read(data, size, timeout_ms);
  return n == static_cast<int>(size) ? n : -1;
}

bool PowerCutPort::Track(uint8_t c) {
  if (fired_ || cut_.at == PowerCut::At::kNone) return false;
  if (!flash_program_) {
    state_ = State::kIdle;
    return cut_.at == PowerCut::At::kLogin && ++loader_bytes_ >= kLoginCutBytes;
  }
  // The host's 3964R telegrams: STX, data with DLE doubled, DLE ETX/ETB, BCC.
  switch (state_) {
    case State::kIdle:
      if (c == kStx) {
        state_ = State::kData;
        head_.clear();
      }
      return false;
    case State::kData:
      if (c == kDle) {
        state_ = State::kDle;
        return false;
      }
      break;
    case State::kDle:
      if (c == kEtx || c == kEtb) {
        state_ = State::kBcc;
        return false;
      }
      // The second DLE of a doubled pair ends up here and is kept as one data byte.
      state_ = State::kData;
      break;
    // The check character may equal STX, so it is swallowed here instead of opening a telegram.
    case State::kBcc:
      state_ = State::kIdle;
      return false;
  }
  if (head_.size() >= 5) return false;
  head_.push_back(c);
  const uint8_t command = head_[0];
  switch (cut_.at) {
    case PowerCut::At::kErase:
      return command == kEraseChip || command == kEraseRange || command == kEraseRange2;
    case PowerCut::At::kExit:
      return command == kExit;
    case PowerCut::At::kProgramBank: {
      if (command != kProgram || head_.size() < 5 || cut_.bank >= banks_.size()) return false;
      // Low byte first: 00 10 C0 00 is address 0xC01000.
      const uint32_t address = uint32_t{head_[1]} | uint32_t{head_[2]} << 8 | uint32_t{head_[3]} << 16 |
                               uint32_t{head_[4]} << 24;
      const BankConfig& b = banks_[cut_.bank];
      // The count rises only for addresses inside this bank, so the first request passes and the
      // second one cuts.
      return address >= b.start && address <= b.end && ++bank_writes_ == 2;
    }
    default:
      return false;
  }
}

}  // namespace ksim
