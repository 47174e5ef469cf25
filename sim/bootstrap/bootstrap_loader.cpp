/*
 * Simulates a board's loaders one byte at a time and checks the host against the configured boot
 * and flash files. Feed first lets Idle settle a gap that has run out, then hands the byte to the
 * code for the current state. A sync leads to a code download, the boot program to the frame
 * loader, and a valid start frame or baud-code handshake to kStarted. Protocol errors and injected
 * faults go to the shared report, and answers are appended to the caller's vector.
 */
#include "sim/bootstrap/bootstrap_loader.h"

#include <cstdio>
#include <string>

#include "sim/bootstrap/ping_program.h"

namespace ksim {
namespace {

constexpr uint8_t kSync = 0x00;
constexpr uint8_t kNormalModeHello = 0x01;  // what a host speaking normal mode sends first
constexpr uint8_t kIdent = 0xD5;
constexpr uint8_t kBootSync = 0x30;
constexpr uint8_t kBootAnswer = 0xAA;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kFrameLoad = 0x01;
constexpr uint8_t kFrameRange = 0x10;
constexpr uint8_t kFrameStart = 0x06;
constexpr uint8_t kErrUnknownCommand = 1;
constexpr uint8_t kErrChecksum = 2;
constexpr uint8_t kErrNoRam = 3;

constexpr uint32_t kCodeGapMs = 1000;   // a code download or frame that pauses this long broke off
constexpr uint32_t kResetGapMs = 300;   // a lone 0x00 to the boot loader: the board was reset

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// High byte first: 0x12 0x34 0x56 gives 0x123456. The caller must make sure that three bytes
// follow from `at`.
uint32_t Addr24(const std::vector<uint8_t>& f, size_t at) {
  return (uint32_t{f[at]} << 16) | (uint32_t{f[at + 1]} << 8) | f[at + 2];
}

// The sum wraps at 256, so the check byte is the negated sum of the others: 15 00 02 E9 adds up to
// 0x100, which is zero in a byte.
bool SumsToZero(const std::vector<uint8_t>& f) {
  uint8_t sum = 0;
  for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
  return sum == 0;
}

}  // namespace

// Keeps references to board and report, so both must outlive the loader.
BootstrapLoader::BootstrapLoader(const BoardConfig& board, Report& report, BootstrapOptions options)
    : board_(board), report_(report), options_(std::move(options)), flash_bytes_(ByteMap(board.flash)) {
  Reset();
}

// Leaves syncs_seen_ and frames_ running, so injected faults are numbered over the object's whole
// life and do not repeat after a reset.
void BootstrapLoader::Reset() {
  state_ = options_.resident ? State::kLoader : State::kRom;
  code_pos_ = 0;
  frame_.clear();
  loaded_.clear();
  range_seen_ = false;
}

void BootstrapLoader::AnswerSync(std::vector<uint8_t>* out) {
  const int seen = syncs_seen_++;
  // With ignore_sync 2, the syncs seen as 0 and 1 go unanswered and the third gets 0xD5. A
  // negative setting swallows them all.
  if (options_.ignore_sync < 0 || seen < options_.ignore_sync) {
    ++report_.faults_injected;
    state_ = State::kRom;
    return;
  }
  out->push_back(kIdent);
  state_ = State::kRomTaking;
  code_pos_ = 0;
  // Both programs are possible again; FeedCode rules them out byte by byte.
  ping_alive_ = true;
  boot_alive_ = true;
}

void BootstrapLoader::Feed(uint8_t byte, uint32_t now_ms, std::vector<uint8_t>* out) {
  // Must run before last_byte_ms_ changes, or the gap would measure zero. A byte 400 ms after a
  // lone 0x00 thus meets the ROM loader that Idle has just woken, not the boot loader.
  Idle(now_ms, out);
  last_byte_ms_ = now_ms;
  switch (state_) {
    case State::kRom: FeedRom(byte, out); break;
    case State::kRomTaking: FeedCode(byte, out); break;
    case State::kBootRunning:
      if (byte == kBootSync) {
        out->push_back(kBootAnswer);
        state_ = State::kLoader;
      } else if (byte == kSync) {
        AnswerSync(out);  // the host reset the board and starts over
      } else {
        report_.Deviation("boot loader expected 0x30, got " + Hex(byte));
      }
      break;
    case State::kLoader:
      // Zero has this meaning only between frames; inside a frame it is an ordinary byte.
      if (frame_.empty() && byte == kSync) {
        state_ = State::kLoaderZero;
        break;
      }
      FeedFrame(byte, out);
      break;
    case State::kLoaderZero:
      // Set before the byte is handled, because a byte other than zero is reported and then still
      // taken as the start of a frame.
      state_ = State::kLoader;
      if (byte == kSync) {
        state_ = State::kAttachCode;
      } else {
        report_.Deviation("stray 0x00 before boot-loader frame " + Hex(byte));
        FeedFrame(byte, out);
      }
      break;
    case State::kAttachCode:
      if (byte >= 1 && byte <= 10) {
        // The answer is the complement of the code: 3 is answered 0xFC. This path starts the flash
        // program without any load frames.
        out->push_back(static_cast<uint8_t>(~byte));
        ++report_.attaches;
        ++report_.flash_program_starts;
        state_ = State::kStarted;
      } else {
        report_.Deviation("baud code " + Hex(byte) + " is not one of 1..10");
        state_ = State::kLoader;
      }
      break;
    case State::kStarted: break;
  }
}

void BootstrapLoader::FeedRom(uint8_t byte, std::vector<uint8_t>* out) {
  if (byte == kSync) {
    AnswerSync(out);
  } else {
    ++report_.ignored_bytes;
    if (byte == kNormalModeHello) ++report_.normal_mode_bytes_in_loader;
  }
}

void BootstrapLoader::FeedCode(uint8_t byte, std::vector<uint8_t>* out) {
  // Limited to position 0, because later a zero may be part of the code.
  if (code_pos_ == 0 && byte == kSync) {  // the probe asked again before it saw 0xD5
    AnswerSync(out);
    return;
  }
  if (code_pos_ == 0 && byte == kNormalModeHello) ++report_.normal_mode_bytes_in_loader;
  const auto& boot = board_.boot.stream;
  if (!ping_alive_ && !boot_alive_) return;  // crashed on bad code; waits for a pause
  // Both candidates are compared at the same position in one pass, since the host does not say
  // which it sends. The length test comes first and guards the index. A candidate that has failed
  // once stays out.
  ping_alive_ = ping_alive_ && code_pos_ < kPingProgram.size() && kPingProgram[code_pos_] == byte;
  boot_alive_ = boot_alive_ && code_pos_ < boot.size() && boot[code_pos_] == byte;
  ++code_pos_;
  // Tested first, so the ping program would win if the boot file began with the same bytes.
  if (ping_alive_ && code_pos_ == kPingProgram.size()) {
    ++report_.pings;
    state_ = State::kRom;  // the ping program returns to the ROM loader
  } else if (boot_alive_ && code_pos_ == boot.size()) {
    ++report_.boot_downloads;
    state_ = State::kBootRunning;
  } else if (!ping_alive_ && !boot_alive_) {
    // Reported once per download: later bytes leave at the check above until a pause lets Idle
    // return to the ROM state.
    report_.Deviation("code after 0xD5 is neither the ping program nor the boot file (byte " +
                      std::to_string(code_pos_ - 1) + " = " + Hex(byte) + ")");
  }
}

void BootstrapLoader::FeedFrame(uint8_t byte, std::vector<uint8_t>* out) {
  frame_.push_back(byte);
  size_t need = 0;
  switch (frame_[0]) {
    // The length is known only once byte 4, the data count, is in; until then 5 is a provisional
    // goal. The total is type, three address bytes, count, data and check byte, so 3 data bytes
    // make 9.
    case kFrameLoad: need = frame_.size() >= 5 ? 6 + size_t{frame_[4]} : 5; break;
    case kFrameRange: need = 7; break;
    case kFrameStart: need = 8; break;
    default:
      report_.Deviation("unknown boot-loader frame " + Hex(frame_[0]));
      // Only this one byte is dropped; the next starts a new frame. Since FrameDone is not
      // reached, frames_ does not advance.
      frame_.clear();
      ErrorFrame(kErrUnknownCommand, out);
      return;
  }
  if (frame_.size() >= need && (frame_[0] != kFrameLoad || frame_.size() >= 5)) FrameDone(out);
}

void BootstrapLoader::FrameDone(std::vector<uint8_t>* out) {
  std::vector<uint8_t> f;
  // Empties frame_ at once, so every return below leaves it ready for the next frame.
  f.swap(frame_);
  // Counted before the checks, so a frame with a wrong check byte also uses up a number in
  // frame_errors.
  const int index = ++frames_;
  if (!SumsToZero(f)) {
    report_.Deviation("boot-loader frame " + Hex(f[0]) + " with a wrong check byte");
    ErrorFrame(kErrChecksum, out);
    return;
  }
  // The frame is refused without being applied; when the host repeats it, it has the next number.
  if (auto it = options_.frame_errors.find(index); it != options_.frame_errors.end()) {
    ++report_.faults_injected;
    ErrorFrame(it->second, out);
    return;
  }
  const uint32_t a = Addr24(f, 1);
  // Widens the flash range to whole 64 KB blocks. With range_start 0x081234 and range_end 0x090000
  // the limits are 0x080000 and 0x08FFFF; the minus one is needed because range_end is exclusive.
  const uint32_t ram_lo = board_.flash.range_start & ~0xFFFFu;
  const uint32_t ram_hi = (board_.flash.range_end - 1) | 0xFFFFu;
  if (f[0] == kFrameLoad) {
    const size_t n = f[4];
    if (n == 0) report_.Deviation("load frame at " + Hex(a) + " with no bytes");
    if (a < ram_lo || a + n - 1 > ram_hi) {
      report_.Deviation("load frame at " + Hex(a) + " outside the loader's RAM");
      ErrorFrame(kErrNoRam, out);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint32_t at = a + static_cast<uint32_t>(i);
      auto it = flash_bytes_.find(at);
      // A wrong byte ends the marking but not the acknowledgement. The bytes from there on stay
      // out of loaded_, and unless a later frame fills them the start frame is refused.
      if (it == flash_bytes_.end() || it->second != f[5 + i]) {
        report_.Deviation("load frame byte at " + Hex(at) + " differs from the flash file");
        break;
      }
      loaded_.insert(at);
    }
    ++report_.load_frames;
    Ack(out);
  } else if (f[0] == kFrameRange) {
    const uint32_t len = (uint32_t{f[4]} << 8) | f[5];
    // The length field has 16 bits, so a range of exactly 0x10000 is expected as 0.
    if (a != board_.flash.range_start || len != ((board_.flash.range_end - board_.flash.range_start) & 0xFFFFu))
      report_.Deviation("range frame " + Hex(a) + "+" + Hex(len) + " is not the flash file's range");
    range_seen_ = true;
    // Data frame: 16-bit sum of the loaded program, low byte first.
    uint32_t sum = 0;
    // The lookup cannot add entries, because loaded_ holds only addresses already found in
    // flash_bytes_. Being a set, it counts a byte loaded twice once.
    for (uint32_t at : loaded_) sum += flash_bytes_[at];
    std::vector<uint8_t> r{0x02, 0x02, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)};
    uint8_t s = 0;
    for (uint8_t b : r) s = static_cast<uint8_t>(s + b);
    // For a sum of 0x1234 the reply is 02 02 34 12 B6. It takes the place of the plain
    // acknowledgement.
    r.push_back(static_cast<uint8_t>(-s));
    out->insert(out->end(), r.begin(), r.end());
    ++report_.load_frames;
  } else {  // start frame
    if (f[4] != 0x07) report_.Deviation("start frame byte 4 is " + Hex(f[4]) + ", not 0x07");
    // This and the check above only report; the two below also refuse the start.
    if (!range_seen_) report_.Deviation("start frame before the range frame");
    if (a != board_.flash.range_start) {
      report_.Deviation("start address " + Hex(a) + " is not the flash file's lowest address " +
                        Hex(board_.flash.range_start));
      ErrorFrame(kErrNoRam, out);
      return;
    }
    // Comparing sizes is enough, since loaded_ is always a subset of the flash file's addresses.
    if (loaded_.size() != flash_bytes_.size()) {
      report_.Deviation("flash program started with " + std::to_string(loaded_.size()) + " of " +
                        std::to_string(flash_bytes_.size()) + " bytes loaded");
      ErrorFrame(kErrNoRam, out);
      return;
    }
    ++report_.load_frames;
    ++report_.flash_program_starts;
    Ack(out);
    state_ = State::kStarted;
  }
}

void BootstrapLoader::Ack(std::vector<uint8_t>* out) { out->push_back(kAck); }

void BootstrapLoader::ErrorFrame(uint8_t code, std::vector<uint8_t>* out) {
  // The negated sum lets the frame pass the same zero-sum test: code 2 gives 0xE9.
  const uint8_t chk = static_cast<uint8_t>(-(0x15 + 0x00 + code));
  out->insert(out->end(), {0x15, 0x00, code, chk});
}

// Only states with something half received have a deadline; the others wait without limit and give
// -1.
int BootstrapLoader::IdleDeadline(uint32_t now_ms) const {
  uint32_t gap = 0;
  if (state_ == State::kLoaderZero) gap = kResetGapMs;
  else if ((state_ == State::kRomTaking && code_pos_ > 0) || (state_ == State::kLoader && !frame_.empty()) ||
           state_ == State::kAttachCode)
    gap = kCodeGapMs;
  else
    return -1;
  // Unsigned subtraction stays right when the millisecond counter wraps. In kLoaderZero, 200 ms
  // after the last byte, 100 remain.
  const uint32_t since = now_ms - last_byte_ms_;
  return since >= gap ? 0 : static_cast<int>(gap - since);
}

void BootstrapLoader::Idle(uint32_t now_ms, std::vector<uint8_t>* out) {
  if (IdleDeadline(now_ms) != 0) return;
  switch (state_) {
    case State::kRomTaking:
      // A download that went wrong was already reported by FeedCode, so its pause only brings back
      // the ROM loader.
      if (ping_alive_ || boot_alive_)
        report_.Deviation("code download broke off after " + std::to_string(code_pos_) + " bytes");
      state_ = State::kRom;
      break;
    case State::kLoaderZero:
      Reset();
      // Overrides Reset, which would put a resident board back into its boot loader. AnswerSync
      // then moves on to kRomTaking, or stays here if the sync is to be ignored.
      state_ = State::kRom;
      AnswerSync(out);
      break;
    case State::kLoader:
      report_.Deviation("boot-loader frame broke off after " + std::to_string(frame_.size()) + " bytes");
      // The partial frame gets no error answer and no frame number; the loader just waits for a
      // new one.
      frame_.clear();
      break;
    case State::kAttachCode:
      report_.Deviation("no baud code after the two zero bytes");
      state_ = State::kLoader;
      break;
    default: break;
  }
}

}  // namespace ksim
