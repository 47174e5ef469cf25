/*
 * Answers flash programming requests against a simulated NOR flash, one reply per request. Handle
 * counts the command, drops an unfinished answer unless the request is a continuation, checks the
 * length and dispatches on byte 0. Programming, reading, erasing and sector status need a selected
 * library first, reading also needs an accepted password, and a login clears both. Answers too
 * long for one reply wait in pending_, from which Continue cuts the next piece. Host mistakes are
 * recorded in the report as deviations.
 */
#include "sim/flash/flash_program.h"

#include <algorithm>
#include <cstdio>

#include "sim/flash/spoil_fault.h"

namespace ksim {
namespace {

// Upper bound for a whole reply. A read reply reaches it exactly: 6 header bytes plus kReadChunk
// make 256.
constexpr size_t kReplyMax = 256;
constexpr size_t kReadChunk = 250;
// Status entries are 5 bytes long, so 251 bytes end one byte into the 51st entry. The host has to
// join the pieces before it splits them into entries.
constexpr size_t kStatusFirst = 251;  // stream bytes 4..254 of the first status reply
constexpr size_t kStatusNext = 253;   // stream bytes 2..254 of a continuation
constexpr size_t kChipListMax = 50;   // entries that fit one 256-byte reply

// Little-endian, without a bounds check: callers rely on the length test in Handle. Bytes 78 56 34
// 12 give 0x12345678.
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x);
  Put16(v, x >> 16);
}
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

}  // namespace

FlashProgram::FlashProgram(NorFlash& flash, Report& report, FlashProgramOptions options)
    : flash_(flash), report_(report), options_(std::move(options)) {}

// Login runs this too, so after each login the host must select a library and send the password
// again. Flash contents and report counters stay as they are.
void FlashProgram::Restart() {
  library_selected_ = false;
  password_accepted_ = false;
  exit_requested_ = false;
  pending_ = {};
}

// Any difference is reported, but only a short request is refused. A longer one is still carried
// out and its extra bytes are ignored. Reads rq[0], so the request must not be empty.
bool FlashProgram::CheckLength(std::span<const uint8_t> rq, size_t expected) {
  if (rq.size() == expected) return true;
  char b[96];
  std::snprintf(b, sizeof b, "command 0x%02X sent with %zu bytes, expected %zu", rq[0], rq.size(), expected);
  report_.Deviation(b);
  return rq.size() > expected;
}

std::vector<uint8_t> FlashProgram::Handle(std::span<const uint8_t> rq) {
  if (rq.empty()) {
    report_.Deviation("empty request");
    return {status::kUnknownCommand, 0x00};
  }
  const uint8_t cmd = rq[0];
  // Counted before the length check, so refused and unknown commands are included.
  ++report_.commands[cmd];
  const bool continuation = cmd == 0xF3 || cmd == 0xF6 || cmd == 0xF7 || cmd == 0xF9;
  // Any other command abandons a half-fetched answer, even if that command is then refused.
  if (!continuation) pending_ = {};

  // Minimum (and expected) request length per command.
  size_t need = 0;
  switch (cmd) {
    case 0x01: case 0x0A: case 0x0F: need = 1; break;
    case 0x02: case 0x0C: need = 7; break;
    case 0x04: case 0x08: need = 6; break;
    case 0x06: case 0xF6: need = 9; break;
    case 0x03: case 0x07: case 0x09: case 0xF3: case 0xF7: case 0xF9: need = 13; break;
    // The data length at bytes 5 and 6 can only be read once 7 bytes are there; a shorter request
    // gets 7 as its need and fails the check. With 128 data bytes the need is 135.
    case 0x05: need = rq.size() >= 7 ? 7 + size_t{U16(rq, 5)} : 7; break;
    case 0x0B: need = rq.size() >= 5 ? 5 + size_t{U32(rq, 1)} : 5; break;
    default: break;
  }
  if (need != 0 && !CheckLength(rq, need)) return {cmd, status::kShortRequest};

  switch (cmd) {
    case 0x01: return Login();
    case 0x02: return FindLibrary(rq);
    case 0x03: return SectorStatus(rq);
    case 0x04: return SelectLibrary(rq);
    case 0x05: return ProgramBytes(rq);
    case 0x06: return ReadStart(rq);
    case 0x07: case 0x09: return EraseRange(cmd, rq);
    case 0x08:
      // Only sets the flag, so the exit command still gets its reply; the owner learns of it
      // through ExitRequested.
      exit_requested_ = true;
      ++report_.exits;
      return {0x08, status::kOk};
    case 0x0A: return EraseChip();
    case 0x0B: return Password(rq);
    case 0x0C: return SetBase(rq);
    case 0xF3: case 0xF6: case 0xF7: case 0xF9: return Continue(cmd);
    default:
      // 0x0F asks whether this is an old program; a current one does not know it.
      if (cmd != 0x0F) report_.Deviation("unknown command " + Hex(cmd));
      return {status::kUnknownCommand, cmd};
  }
}

std::vector<uint8_t> FlashProgram::Login() {
  Restart();
  // No status byte: the 16-bit program version (1.00) follows the command
  // byte, then the bank count and two spare bytes.
  return {0x01, 0x00, 0x01, static_cast<uint8_t>(flash_.Banks().size()), 0x00, 0x00};
}

std::vector<uint8_t> FlashProgram::FindLibrary(std::span<const uint8_t> rq) {
  const uint32_t start = U32(rq, 2);
  const uint8_t mode = rq[6];
  std::vector<uint8_t> r{0x02};
  for (const BankConfig& b : flash_.Banks()) {
    if (b.start != start) continue;
    // A wrong mode is only reported; the identifiers are returned all the same.
    if (b.mode != mode) report_.Deviation("flash mode " + Hex(mode) + " for the bank at " + Hex(start));
    for (uint16_t id : b.ids) Put16(r, id);
    return r;
  }
  report_.Deviation("device identification for " + Hex(start) + ", which starts no bank");
  for (int i = 0; i < 4; ++i) Put16(r, 0xFFFF);
  return r;
}

// A bank matches on its first and fourth identifier. A failed attempt leaves an earlier selection
// in force.
std::vector<uint8_t> FlashProgram::SelectLibrary(std::span<const uint8_t> rq) {
  const uint16_t first = U16(rq, 1), last = U16(rq, 3);
  for (const BankConfig& b : flash_.Banks())
    if (b.ids[0] == first && b.ids[3] == last) {
      library_selected_ = true;
      return {0x04, status::kOk};
    }
  return {0x04, status::kLibNotFound};
}

// Checks the address against the bank starts and stores nothing; later commands carry full
// addresses.
std::vector<uint8_t> FlashProgram::SetBase(std::span<const uint8_t> rq) {
  const uint32_t start = U32(rq, 1);
  for (const BankConfig& b : flash_.Banks())
    if (b.start == start) {
      if (b.mode != rq[5]) report_.Deviation("flash mode " + Hex(rq[5]) + " for the bank at " + Hex(start));
      return {0x0C, status::kOk};
    }
  report_.Deviation("base address " + Hex(start) + " starts no bank");
  return {0x0C, status::kOutsideFlash};
}

std::vector<uint8_t> FlashProgram::ProgramBytes(std::span<const uint8_t> rq) {
  if (!library_selected_) return {0x05, status::kNoLibSelected};
  const uint32_t address = U32(rq, 1);
  // Handle has already made sure that the announced number of bytes is present, which subspan
  // requires.
  const auto data = rq.subspan(7, U16(rq, 5));
  switch (flash_.Program(address, data)) {
    case ProgramOutcome::kOk:
      // The fault is applied after programming succeeded and the reply stays kOk, so the host can
      // notice it only by reading back.
      SpoilAfterProgram(options_.spoil_after_program, flash_, address, data.size());
      return {0x05, status::kOk};
    case ProgramOutcome::kOutsideBanks:
      report_.Deviation("program " + std::to_string(data.size()) + " bytes at " + Hex(address) + " outside the banks");
      return {0x05, status::kOutsideFlash};
    // Shares its status byte with the outside-banks case; only the report text tells the two
    // apart.
    case ProgramOutcome::kNotWholePages:
      report_.Deviation("program at " + Hex(address) + " is not a whole aligned page");
      return {0x05, status::kOutsideFlash};
    case ProgramOutcome::kBitSetAttempt:
      ++report_.bit_set_attempts;
      report_.Deviation("program at " + Hex(address) + " needs a 0 bit set to 1 (not erased)");
      return {0x05, status::kNotBlank};
  }
  return {0x05, status::kOutsideFlash};
}

// Copies the whole range before the first reply, so all pieces come from one snapshot. A read of
// 600 bytes goes out as 250, 250 and 100.
std::vector<uint8_t> FlashProgram::ReadStart(std::span<const uint8_t> rq) {
  if (!library_selected_) return {0x06, status::kNoLibSelected};
  if (!password_accepted_) return {0x06, status::kNoAccess};
  const uint32_t address = U32(rq, 1), length = U32(rq, 5);
  std::vector<uint8_t> bytes;
  if (!flash_.Read(address, length, &bytes)) return {0x06, status::kOutsideFlash};
  pending_ = {0xF6, status::kOk, std::move(bytes), 0};
  return Continue(0x06);
}

std::vector<uint8_t> FlashProgram::SectorStatus(std::span<const uint8_t> rq) {
  if (!library_selected_) return {0x03, status::kNoLibSelected};
  const uint32_t first = U32(rq, 1), last = U32(rq, 5), size = U32(rq, 9);
  // The quotient is one less than the number of entries, so the limit keeps count within 16 bits:
  // 0xFFFE still passes and gives 0xFFFF entries. The size test must come first, because it guards
  // the division.
  if (size == 0 || last < first || (uint64_t{last} - first) / size >= 0xFFFF)
    return {0x03, status::kSectorInvalid, 0x00, 0x00};
  std::vector<uint8_t> stream;
  uint16_t count = 0;
  // The 64-bit counter lets the loop end when last is 0xFFFFFFFF; a 32-bit one would wrap to low
  // addresses.
  for (uint64_t s = first; s <= last; s += size, ++count) {
    // The last piece is cut at last: with first 0, last 0x17FF and size 0x1000 the lengths are
    // 0x1000 and 0x800.
    const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{last} - s + 1));
    uint8_t st = status::kOutsideFlash;
    // Blankness is tested only if BankOf accepts the whole piece; otherwise the entry keeps
    // kOutsideFlash.
    if (flash_.BankOf(static_cast<uint32_t>(s), static_cast<uint32_t>(s + len - 1)) >= 0)
      st = flash_.IsBlank(static_cast<uint32_t>(s), len) ? status::kBlank : status::kNotBlank;
    Put32(stream, static_cast<uint32_t>(s));
    stream.push_back(st);
  }
  std::vector<uint8_t> r{0x03, status::kOk};
  Put16(r, count);
  const size_t n = std::min(kStatusFirst, stream.size());
  r.insert(r.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
  // With 51 entries the stream has 255 bytes, so 4 are left for a 0xF3 request. The first piece
  // was copied into r above, before the stream is moved away.
  if (n < stream.size()) pending_ = {0xF3, status::kMore, std::move(stream), n};
  return r;
}

// A failing sector is left unerased and adds a 5-byte entry, address then code; the loop goes on,
// so the remaining sectors are still erased. Both ends of a failure range are inclusive.
std::vector<uint8_t> FlashProgram::EraseSectors(const std::vector<NorFlash::SectorRef>& sectors,
                                                uint16_t* failures) {
  std::vector<uint8_t> list;
  *failures = 0;
  for (const NorFlash::SectorRef& s : sectors) {
    const bool fails = std::any_of(options_.erase_failures.begin(), options_.erase_failures.end(),
                                   [&](const auto& r) { return s.start >= r.first && s.start <= r.second; });
    if (!fails) {
      flash_.Erase(s);
      continue;
    }
    Put32(list, s.start);
    list.push_back(status::kNotBlank);
    ++*failures;
  }
  return list;
}

std::vector<uint8_t> FlashProgram::EraseRange(uint8_t cmd, std::span<const uint8_t> rq) {
  // Refusals carry a zero count too, so the reply keeps the 4-byte header of a normal one.
  if (!library_selected_) return {cmd, status::kNoLibSelected, 0x00, 0x00};
  const uint32_t first = U32(rq, 1), last = U32(rq, 5);
  const auto sectors = last < first ? std::vector<NorFlash::SectorRef>{} : flash_.SectorsIn(first, last);
  if (sectors.empty()) return {cmd, status::kOutsideFlash, 0x00, 0x00};
  uint16_t failures = 0;
  std::vector<uint8_t> list = EraseSectors(sectors, &failures);
  if (failures == 0) return {cmd, status::kOk, 0x00, 0x00};
  // The host fetches 8 bytes per announced entry and reads the first 5 of
  // each: the entries come first, zero filler after them.
  list.resize(size_t{failures} * 8, 0x00);
  std::vector<uint8_t> r{cmd, status::kNotBlank};
  Put16(r, failures);
  const size_t n = std::min(kReplyMax - 4, list.size());
  r.insert(r.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  // The OR turns 0x07 into 0xF7 and 0x09 into 0xF9, so only the continuation belonging to this
  // erase command can fetch the rest.
  if (n < list.size()) pending_ = {static_cast<uint8_t>(cmd | 0xF0), status::kNotBlank, std::move(list), n};
  return r;
}

std::vector<uint8_t> FlashProgram::EraseChip() {
  if (!library_selected_) return {0x0A, status::kNoLibSelected, 0x00, 0x00};
  uint16_t failures = 0;
  std::vector<uint8_t> list = EraseSectors(flash_.AllSectors(), &failures);
  if (failures == 0) return {0x0A, status::kOk, 0x00, 0x00};
  // One reply only: the true count, and as many entries as fit.
  std::vector<uint8_t> r{0x0A, status::kNotBlank};
  Put16(r, failures);
  // At most 250 list bytes follow the 4 header bytes. With 60 failures the count says 60 and 50
  // entries are sent; nothing is left pending.
  const size_t n = std::min(kChipListMax * 5, list.size());
  r.insert(r.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

std::vector<uint8_t> FlashProgram::Password(std::span<const uint8_t> rq) {
  const auto given = rq.subspan(5, U32(rq, 1));
  // Assigned on every attempt, so a wrong password also withdraws an earlier acceptance.
  password_accepted_ =
      !options_.password || std::string(given.begin(), given.end()) == *options_.password;
  return {0x0B, password_accepted_ ? status::kOk : status::kBadPassword};
}

std::vector<uint8_t> FlashProgram::Continue(uint8_t cont) {
  // ReadStart comes here for its first piece: the reply must echo 0x06, while the data is stored
  // under 0xF6.
  const uint8_t expected = cont == 0x06 ? 0xF6 : cont;
  // A mismatch also discards what was pending, so the right continuation sent afterwards fails as
  // well.
  if (pending_.continuation != expected) {
    report_.Deviation("continuation " + Hex(cont) + " with nothing of that kind pending");
    pending_ = {};
    return {cont, status::kMore};
  }
  std::vector<uint8_t> r{cont};
  if (expected == 0xF6) {
    const size_t n = std::min(kReadChunk, pending_.stream.size() - pending_.pos);
    r.push_back(status::kOk);
    Put16(r, static_cast<uint32_t>(n));
    r.push_back(0x00);
    r.push_back(0x00);
    r.insert(r.end(), pending_.stream.begin() + static_cast<std::ptrdiff_t>(pending_.pos),
             pending_.stream.begin() + static_cast<std::ptrdiff_t>(pending_.pos + n));
    pending_.pos += n;
  } else {
    // A status piece takes 253 bytes and an erase list piece 254, each behind a 2-byte header.
    const size_t room = expected == 0xF3 ? kStatusNext : kReplyMax - 2;
    const size_t n = std::min(room, pending_.stream.size() - pending_.pos);
    // Nothing left: status 0 tells the host the list is complete.
    r.push_back(n == 0 ? status::kOk : pending_.status);
    r.insert(r.end(), pending_.stream.begin() + static_cast<std::ptrdiff_t>(pending_.pos),
             pending_.stream.begin() + static_cast<std::ptrdiff_t>(pending_.pos + n));
    pending_.pos += n;
  }
  // Read data is dropped once sent, so one more 0xF6 is a deviation. A finished list stays
  // pending, so that the next request for it gets the closing status 0.
  if (pending_.pos >= pending_.stream.size() && expected == 0xF6) pending_ = {};
  return r;
}

}  // namespace ksim
