/*
 * Reads an Intel-HEX file into contiguous segments and counts where bytes read from a device
 * differ from them. ReadHexSegments opens the file, lets the download manager's reader parse it
 * and joins the records; CountDifferences then takes one segment at a time.
 */
#include "updater/flash/hex_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dm/hex/hex_reader.h"

namespace flashseq {
namespace {

const char* ReadError(dm::HexReadResult r) {
  switch (r) {
    case dm::HexReadResult::kChecksumError: return "checksum error";
    case dm::HexReadResult::kUnknownType: return "unknown record type";
    case dm::HexReadResult::kBadFormat: return "not an Intel-HEX file";
    case dm::HexReadResult::kStopped:
    case dm::HexReadResult::kOk: break;
  }
  return "read error";
}

}  // namespace

std::optional<std::vector<Segment>> ReadHexSegments(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // An empty file or a directory is refused here, before the reader sees it.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    if (fd >= 0) ::close(fd);
    *error = "cannot read " + path;
    return std::nullopt;
  }
  dm::ByteInput input(fd, static_cast<uint64_t>(st.st_size));
  dm::HexReadHooks hooks;
  dm::RecordList list;
  dm::HexReadStats stats;
  const dm::HexReadResult result = dm::ReadHex(input, hooks, &list, &stats);
  ::close(fd);
  if (result != dm::HexReadResult::kOk) {
    *error = path + ": " + ReadError(result);
    return std::nullopt;
  }
  // The reader keeps records sorted by address; a record reaching back into
  // the current segment overwrites its bytes there.
  std::vector<Segment> segments;
  for (const dm::HexRecord& r : list.records) {
    const uint8_t* data = list.Data(r);
    const uint64_t end = segments.empty() ? 0 : uint64_t{segments.back().address} + segments.back().bytes.size();
    // A segment at 0x100 with 16 bytes ends at 0x110: a record at 0x110 extends it, one at 0x111
    // starts a new segment. The 64-bit end cannot wrap at the top of the address space.
    if (segments.empty() || r.address > end) segments.push_back(Segment{r.address, {}});
    Segment& s = segments.back();
    const size_t at = r.address - s.address;
    if (s.bytes.size() < at + r.length) s.bytes.resize(at + r.length);
    std::copy(data, data + r.length, s.bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return segments;
}

void CountDifferences(const Segment& segment, const std::vector<uint8_t>& read, Mismatch* m) {
  // Bytes missing from a short `read` count as different; surplus ones are ignored. Passing the
  // same `m` for several segments adds up the total.
  for (size_t i = 0; i < segment.bytes.size(); ++i) {
    if (i < read.size() && read[i] == segment.bytes[i]) continue;
    if (m->count++ == 0) m->first_address = segment.address + static_cast<uint32_t>(i);
  }
}

}  // namespace flashseq
