/*
 * Cuts an image into Send calls and ends at the first failing code or at a quit message.
 * ProgramFlat steps through one byte array and has each chunk checked before it is sent.
 * ProgramRecords joins neighbouring records, and once a chunk would start at kPageBoundary or
 * above it hands the rest of the list to ProgramPages, which fills pages byte by byte. Progress is
 * reported and one message taken between steps. A stop still returns kSuccessful, so the result
 * alone does not tell it from a full run.
 */
#include "dm/ops/program.h"

#include <algorithm>
#include <array>
#include <vector>

#include "iface/return_codes.h"

namespace dm {
namespace {

// The product needs 64 bits: in 32 bits, done * 100 would overflow from 42949673 on. A total of 0
// counts as finished and avoids the division.
int32_t Percent(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<int32_t>(done * 100 / total);
}

// A single record longer than the chunk limit goes out in pieces: the
// command library's buffer holds no more than one chunk.
int32_t SendChunk(ProgramTarget& target, uint32_t address, const std::vector<uint8_t>& bytes) {
  // 500 bytes go out as 248, 248 and 4, at address, address + 248 and address + 496.
  for (uint32_t p = 0; p < bytes.size(); p += kChunkLimit) {
    const uint32_t n = std::min<uint32_t>(kChunkLimit, static_cast<uint32_t>(bytes.size()) - p);
    if (const int32_t code = target.Send(address + p, bytes.data() + p, n); code != rc::kSuccessful) return code;
  }
  return rc::kSuccessful;
}

// Gathers bytes of one page and sends it when an address outside that page arrives. The last page
// goes out only through Flush, so the user must call it at the end.
class PageWriter {
 public:
  // The mask works because kPageSize is a power of two: 0xC00085 gives page 0xC00080, and Put then
  // stores that byte at index 5.
  PageWriter(ProgramTarget& target, uint32_t first_address) : target_(target), page_(first_address & ~(kPageSize - 1)) {}

  int32_t Put(uint32_t address, uint8_t value) {
    const uint32_t page = address & ~(kPageSize - 1);
    if (page != page_) {
      if (const int32_t code = Flush(); code != rc::kSuccessful) return code;
      page_ = page;
    }
    buffer_[address - page_] = value;
    dirty_ = true;
    return rc::kSuccessful;
  }
  // Sends the current page if a byte was placed in it.
  int32_t Flush() {
    if (!dirty_) return rc::kSuccessful;
    const int32_t code = target_.Send(page_, buffer_.data(), kPageSize);
    // Without this refill, bytes of the page just sent would show up in the gaps of the next one.
    buffer_.fill(0x00);
    dirty_ = false;
    return code;
  }

 private:
  ProgramTarget& target_;
  uint32_t page_;
  std::array<uint8_t, kPageSize> buffer_{};
  bool dirty_ = false;
};

// count carries on from the records already sent as chunks, so the percentage does not jump back.
// first must be a valid index.
int32_t ProgramPages(const RecordList& list, size_t first, uint32_t offset, uint32_t& count, uint32_t total,
                     ProgramTarget& target) {
  PageWriter pages(target, list.records[first].address + offset);
  bool quit = target.TakeMessage();
  for (size_t i = first; i < list.records.size(); ++i) {
    // A stop still sends the page in progress; its bytes belong to records already counted as
    // done.
    if (quit) return pages.Flush();
    const HexRecord& r = list.records[i];
    const uint8_t* data = list.Data(r);
    for (uint32_t k = 0; k < r.length; ++k)
      if (const int32_t code = pages.Put(r.address + offset + k, data[k]); code != rc::kSuccessful) return code;
    ++count;
    target.Progress(Percent(count, total));
    quit = target.TakeMessage();
  }
  return pages.Flush();
}

}  // namespace

int32_t ProgramFlat(const Image& image, uint32_t offset, const ProtectionCheck& check, ProgramTarget& target) {
  const auto length = static_cast<uint32_t>(image.flat.size());
  uint32_t p = 0;
  while (p < length) {
    const uint32_t n = std::min(length - p, kChunkLimit);
    const uint32_t address = offset + p;
    // The check runs chunk by chunk, so chunks before a refused one have already been sent.
    if (check.RefusesBytes(address, n)) return rc::kSoftwareProtected;
    if (const int32_t code = target.Send(address, image.flat.data() + p, n); code != rc::kSuccessful) return code;
    p += n;
    const bool quit = target.TakeMessage();
    target.Progress(Percent(p, length));
    if (quit) break;
  }
  return rc::kSuccessful;
}

int32_t ProgramRecords(const Image& image, uint32_t offset, ProgramTarget& target) {
  const RecordList& list = image.list;
  const uint32_t total = image.record_count;
  uint32_t count = 0;
  bool quit = target.TakeMessage();
  std::vector<uint8_t> chunk;
  chunk.reserve(256);
  size_t i = 0;
  while (i < list.records.size() && !quit) {
    const HexRecord& first = list.records[i];
    const uint32_t address = first.address + offset;
    if (address >= kPageBoundary) return ProgramPages(list, i, offset, count, total, target);
    chunk.assign(list.Data(first), list.Data(first) + first.length);
    ++count;
    size_t next = i + 1;
    // Joins records while each begins where the chunk ends and still fits. With contiguous 16-byte
    // records, 15 make 240 bytes; the 16th would make 256 and opens the next chunk.
    while (next < list.records.size()) {
      const HexRecord& r = list.records[next];
      if (r.address + offset != address + static_cast<uint32_t>(chunk.size()) ||
          chunk.size() + r.length > kChunkLimit)
        break;
      chunk.insert(chunk.end(), list.Data(r), list.Data(r) + r.length);
      ++count;
      ++next;
    }
    // Records without data count towards progress but cause no Send.
    if (!chunk.empty())
      if (const int32_t code = SendChunk(target, address, chunk); code != rc::kSuccessful) return code;
    target.Progress(Percent(count, total));
    quit = target.TakeMessage();
    i = next;
  }
  return rc::kSuccessful;
}

}  // namespace dm
