/*
 * Reads and writes object-record files. ParseRecords splits the bytes into typed views, LoadImage
 * gathers data and load range from them, and BuildObjectFile writes a file that LoadImage can read
 * back. The data and the range stop at different records, so LoadImage tracks the two ends
 * separately in one pass.
 */
#include "sim/model/object_records.h"

#include <algorithm>
#include <cstddef>

namespace ksim {

std::optional<std::vector<ObjectRecord>> ParseRecords(std::span<const uint8_t> file, std::string* error) {
  std::vector<ObjectRecord> out;
  size_t pos = 0;
  while (pos < file.size()) {
    if (file.size() - pos < 3) {
      *error = "record header cut off at offset " + std::to_string(pos);
      return std::nullopt;
    }
    const size_t len = file[pos + 1] | (file[pos + 2] << 8);
    // Compares with what is left after the header; at least 3 bytes remain here, so the
    // subtraction cannot wrap.
    if (file.size() - pos - 3 < len) {
      *error = "record at offset " + std::to_string(pos) + " runs past the end of the file";
      return std::nullopt;
    }
    // The content is a view into the file, whose bytes must outlive the records.
    out.push_back({file[pos], file.subspan(pos + 3, len)});
    pos += 3 + len;
  }
  return out;
}

std::optional<LoadableImage> LoadImage(std::span<const uint8_t> file, std::string* error) {
  auto records = ParseRecords(file, error);
  if (!records) return std::nullopt;
  LoadableImage img;
  bool ended = false;
  // The first module end stops the data, but the range runs on over later modules until a module
  // end starting 0x00 0x74 or an end marker.
  bool range_done = false;
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (const ObjectRecord& r : *records) {
    if (r.type == kRecData || r.type == kRecDataAlt) {
      // Four header bytes and one trailing byte are the least a data record holds.
      if (r.content.size() < 5) {
        *error = "data record shorter than its header";
        return std::nullopt;
      }
      // Content 01 34 12 gives address 0x011234.
      const uint32_t a = (uint32_t{r.content[0]} << 16) | r.content[1] | (uint32_t{r.content[2]} << 8);
      const size_t n = r.content.size() - 5;
      if (!ended) {
        auto data = r.content.subspan(4, n);
        img.stream.insert(img.stream.end(), data.begin(), data.end());
        img.segments.push_back({a, std::vector<uint8_t>(data.begin(), data.end())});
      }
      if (!range_done) {
        // The host counts one byte less for an odd start and rounds the end up.
        const size_t counted = (a & 1u) ? n - 1 : n;
        // Three bytes at 0x100 end at 0x103, rounded to 0x104. Four bytes at 0x101 count as three
        // and also give 0x104, though the last byte lies at 0x104 itself.
        lo = std::min(lo, a);
        hi = std::max<uint32_t>(hi, a + static_cast<uint32_t>(counted));
        if (hi & 1u) ++hi;
      }
    } else if (r.type == kRecModuleEnd) {
      ended = true;
      if (r.content.size() >= 2 && r.content[0] == 0x00 && r.content[1] == 0x74) range_done = true;
    } else if (r.type == kRecEndMarker) {
      range_done = true;
    }
    if (ended && range_done) break;
  }
  if (!ended) {
    *error = "no end-of-module record";
    return std::nullopt;
  }
  if (img.stream.empty()) {
    *error = "no data records";
    return std::nullopt;
  }
  img.range_start = lo;
  img.range_end = hi;
  return img;
}

std::map<uint32_t, uint8_t> ByteMap(const LoadableImage& image) {
  std::map<uint32_t, uint8_t> m;
  for (const DataSegment& s : image.segments)
    for (size_t i = 0; i < s.bytes.size(); ++i) m[s.address + static_cast<uint32_t>(i)] = s.bytes[i];
  return m;
}

namespace {
// The length field has two bytes, so content must stay below 65536 bytes.
void PutRecord(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& content) {
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(content.size()));
  out.push_back(static_cast<uint8_t>(content.size() >> 8));
  out.insert(out.end(), content.begin(), content.end());
}
}  // namespace

std::vector<uint8_t> BuildObjectFile(const std::string& module_name, const std::vector<DataSegment>& segments) {
  std::vector<uint8_t> out;
  if (!module_name.empty()) {
    std::vector<uint8_t> header{static_cast<uint8_t>(module_name.size())};
    header.insert(header.end(), module_name.begin(), module_name.end());
    PutRecord(out, kRecModuleHeader, header);
  }
  constexpr size_t kPerRecord = 240;
  for (const DataSegment& s : segments) {
    // Long segments are split: 500 bytes become records of 240, 240 and 20, each with its own
    // address. An empty segment writes no record.
    for (size_t off = 0; off < s.bytes.size(); off += kPerRecord) {
      const uint32_t a = s.address + static_cast<uint32_t>(off);
      const size_t n = std::min(kPerRecord, s.bytes.size() - off);
      std::vector<uint8_t> c{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                             0x00};
      c.insert(c.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(off),
               s.bytes.begin() + static_cast<std::ptrdiff_t>(off + n));
      // Record check byte over type, length and content; the loaders ignore it.
      uint8_t sum = static_cast<uint8_t>(kRecData + (c.size() + 1) + ((c.size() + 1) >> 8));
      for (uint8_t b : c) sum = static_cast<uint8_t>(sum + b);
      c.push_back(static_cast<uint8_t>(-sum));
      PutRecord(out, kRecData, c);
    }
  }
  // The content 0x00 0x74 ends data and range together, so LoadImage stops at this record.
  PutRecord(out, kRecModuleEnd, {0x00, 0x74, 0x00, 0x00});
  PutRecord(out, kRecEndMarker, {});
  return out;
}

}  // namespace ksim
