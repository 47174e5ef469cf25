#include "chain_bound.h"

#include <algorithm>
#include <cstdio>

namespace chainbench {
namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint32_t kChunkLimit = 248;
constexpr uint32_t kPageBoundary = 0xC00000;
constexpr uint32_t kPage = 128;

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One request and its reply over the link.
struct Exchange {
  Bytes request;
  size_t reply_size;
};

// Characters of one 3964R telegram: STX, DLE (grant), the data with every
// DLE doubled, DLE ETX, BCC, DLE (acknowledgement).
uint64_t TelegramChars(const Bytes& data, uint64_t* dles) {
  const uint64_t d = static_cast<uint64_t>(std::count(data.begin(), data.end(), kDle));
  *dles += d;
  return data.size() + d + 6;
}

struct Record {
  uint32_t address;
  Bytes bytes;
};

// The data records of the HEX file: 16 bytes each, cut at 64 KiB boundaries.
std::vector<Record> Records(const std::vector<ksim::DataSegment>& image) {
  std::vector<Record> out;
  for (const ksim::DataSegment& s : image)
    for (size_t off = 0; off < s.bytes.size();) {
      const uint32_t a = s.address + static_cast<uint32_t>(off);
      size_t n = std::min<size_t>({16, s.bytes.size() - off, 0x10000 - (a & 0xFFFF)});
      out.push_back({a, Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(off),
                              s.bytes.begin() + static_cast<std::ptrdiff_t>(off + n))});
      off += n;
    }
  std::stable_sort(out.begin(), out.end(), [](const Record& x, const Record& y) { return x.address < y.address; });
  return out;
}

// The program calls the download manager makes: contiguous records joined up
// to the chunk limit, and from the page boundary on whole pages filled with 0.
std::vector<Record> ProgramCalls(const std::vector<Record>& records) {
  std::vector<Record> calls;
  size_t i = 0;
  while (i < records.size() && records[i].address < kPageBoundary) {
    Record chunk = records[i++];
    while (i < records.size() && records[i].address == chunk.address + chunk.bytes.size() &&
           chunk.bytes.size() + records[i].bytes.size() <= kChunkLimit) {
      chunk.bytes.insert(chunk.bytes.end(), records[i].bytes.begin(), records[i].bytes.end());
      ++i;
    }
    calls.push_back(std::move(chunk));
  }
  bool open = false;
  Record page{0, Bytes(kPage, 0x00)};
  for (; i < records.size(); ++i)
    for (size_t k = 0; k < records[i].bytes.size(); ++k) {
      const uint32_t a = records[i].address + static_cast<uint32_t>(k);
      if (!open || a / kPage * kPage != page.address) {
        if (open) calls.push_back(page);
        page = {a / kPage * kPage, Bytes(kPage, 0x00)};
        open = true;
      }
      page.bytes[a - page.address] = records[i].bytes[k];
    }
  if (open) calls.push_back(page);
  return calls;
}

const ksim::BankConfig* BankOf(const ksim::BoardConfig& board, uint32_t address) {
  for (const ksim::BankConfig& b : board.banks)
    if (address >= b.start && address <= b.end) return &b;
  return nullptr;
}

uint64_t BootChars(const ksim::BoardConfig& board) {
  uint64_t chars = 2;                     // 0x00 and the identification byte
  chars += board.boot.stream.size() + 2;  // the boot file, 0x30 and 0xAA
  // Load frames of up to 255 bytes at consecutive addresses, each acknowledged.
  uint64_t frames = 0, bytes = 0;
  uint32_t next = 0, in_frame = 0;
  for (const ksim::DataSegment& s : board.flash.segments)
    for (size_t k = 0; k < s.bytes.size(); ++k) {
      const uint32_t a = s.address + static_cast<uint32_t>(k);
      if (in_frame == 0 || in_frame == 255 || a != next) {
        ++frames;
        in_frame = 0;
      }
      ++in_frame;
      ++bytes;
      next = a + 1;
    }
  chars += bytes + frames * (5 + 1);
  chars += 7 + 5;  // range frame and its data-frame reply (a 16-bit sum)
  chars += 8 + 1;  // start frame and its acknowledgement
  return chars;
}

}  // namespace

BoundParts JobLowerBound(const LineRules& rules, const ksim::BoardConfig& board,
                         const std::vector<ksim::DataSegment>& image) {
  BoundParts parts;
  const double char_s = 10.0 / rules.baud;
  const double lock_s = rules.send_lock_ms / 1000.0;

  std::vector<Exchange> ex;
  ex.push_back({{0x01}, 7});  // login
  const ksim::BankConfig& bank0 = board.banks.at(0);
  Bytes find{0x02, 0x00};
  Put32(find, bank0.start);
  find.push_back(bank0.mode);
  ex.push_back({find, 9});
  Bytes select{0x04};
  for (uint16_t id : {bank0.ids[0], bank0.ids[3]}) {
    select.push_back(static_cast<uint8_t>(id));
    select.push_back(static_cast<uint8_t>(id >> 8));
  }
  select.push_back(0x00);
  ex.push_back({select, 2});
  ex.push_back({{0x0A}, 4});  // chip erase
  for (const Record& call : ProgramCalls(Records(image))) {
    // Every program call first selects the bank by its base address.
    const ksim::BankConfig* bank = BankOf(board, call.address);
    Bytes base{0x0C};
    Put32(base, bank ? bank->start : 0);
    base.push_back(bank ? bank->mode : 0);
    base.push_back(0x00);
    ex.push_back({base, 2});
    Bytes prog{0x05};
    Put32(prog, call.address);
    prog.push_back(static_cast<uint8_t>(call.bytes.size()));
    prog.push_back(static_cast<uint8_t>(call.bytes.size() >> 8));
    prog.insert(prog.end(), call.bytes.begin(), call.bytes.end());
    ex.push_back({prog, 2});
    ++parts.program_chunks;
  }
  Bytes exit{0x08, 0x01};
  Put32(exit, 0);
  ex.push_back({exit, 2});
  parts.exchanges = ex.size();

  // The host's first telegram waits the lock time after the link came up;
  // between two requests the reply must cross, and a request asked for
  // sooner than the lock time after the previous one waits the whole lock.
  double lock_gaps_s = lock_s;
  for (size_t i = 0; i < ex.size(); ++i) {
    parts.link_chars += TelegramChars(ex[i].request, &parts.data_dles);
    const uint64_t rep = TelegramChars(Bytes(ex[i].reply_size, 0x00), &parts.data_dles);
    parts.link_chars += rep;
    // A telegram asked for within the lock time waits the full lock time.
    if (i + 1 < ex.size() && rep * char_s < lock_s) lock_gaps_s += lock_s;
  }
  parts.boot_chars = BootChars(board);
  parts.wait_s = (rules.boot_lines_ms + rules.drain_ms + rules.exit_pause_ms) / 1000.0 + lock_gaps_s;
  parts.total_s = parts.wait_s + static_cast<double>(parts.boot_chars + parts.link_chars) * char_s;
  return parts;
}

std::string BoundParts::Text() const {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%llu boot-phase characters, %llu link characters (%llu doubled DLEs) in %llu exchanges "
                "(%llu program calls), %.3f s of mandated waits; %.3f s in all",
                static_cast<unsigned long long>(boot_chars), static_cast<unsigned long long>(link_chars),
                static_cast<unsigned long long>(data_dles), static_cast<unsigned long long>(exchanges),
                static_cast<unsigned long long>(program_chunks), wait_s, total_s);
  return buf;
}

}  // namespace chainbench
