/*
 * Finds a named section in an ELF file and converts version records to and from their byte form.
 * FindSection does the parsing and sees the file only through a read callback, so the same code
 * serves a file descriptor and an image in memory. Offsets and sizes come from the file itself, so
 * each read is bounds-checked by the callback and a failed one ends the search with nothing. The
 * record functions work on plain bytes and know nothing of ELF.
 */
#include "support/tools/version_resource.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace support {

namespace {

// The explicit length keeps the trailing NUL, which is part of the mark; without it the view would
// stop before it.
constexpr std::string_view kMagic("FLVERSION1\0", 11);
// A version record is small; a larger section is not one of ours.
constexpr uint64_t kMaxSection = 1 << 20;

// Reads `length` bytes at `offset`; nothing when they are not all there.
using byte_source = std::function<std::optional<std::string>(uint64_t offset, uint64_t length)>;

class field_reader {
 public:
  explicit field_reader(bool big_endian) : big_(big_endian) {}
  uint64_t get(const std::string& bytes, size_t at, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      // Takes the most significant byte first in either order: the bytes 34 12 (hex) read as
      // little-endian give 0x1234. The caller must ensure that at + width lies within bytes.
      const auto byte = static_cast<uint8_t>(bytes[at + (big_ ? i : width - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

 private:
  bool big_;
};

std::optional<std::string> FindSection(const byte_source& read, const std::string& wanted) {
  const auto ident = read(0, 16);
  // The literal is split because "E" is a hex digit and would otherwise be taken into the \x7f
  // escape.
  if (!ident || ident->compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2
  // big); they decide every offset and width below.
  const bool is64 = (*ident)[4] == 2;
  if (!is64 && (*ident)[4] != 1) return std::nullopt;
  if ((*ident)[5] != 1 && (*ident)[5] != 2) return std::nullopt;
  const field_reader f((*ident)[5] == 2);
  const auto header = read(0, is64 ? 64 : 52);
  if (!header) return std::nullopt;
  const uint64_t shoff = is64 ? f.get(*header, 0x28, 8) : f.get(*header, 0x20, 4);
  const uint64_t shentsize = f.get(*header, is64 ? 0x3A : 0x2E, 2);
  uint64_t shnum = f.get(*header, is64 ? 0x3C : 0x30, 2);
  uint64_t shstrndx = f.get(*header, is64 ? 0x3E : 0x32, 2);
  const uint64_t min_entry = is64 ? 64 : 40;
  // Entries may be larger than the known layout but not smaller, as the fields below are read from
  // min_entry bytes. This also rules out a zero divisor in section_at.
  if (shoff == 0 || shentsize < min_entry) return std::nullopt;

  struct section {
    uint64_t name, type, offset, size, link;
  };
  const auto section_at = [&](uint64_t index) -> std::optional<section> {
    // Keeps shoff + index * shentsize from wrapping around to a wrong but readable offset.
    if (index > (UINT64_MAX - shoff) / shentsize) return std::nullopt;
    const auto raw = read(shoff + index * shentsize, min_entry);
    if (!raw) return std::nullopt;
    if (is64) {
      return section{f.get(*raw, 0, 4), f.get(*raw, 4, 4), f.get(*raw, 24, 8), f.get(*raw, 32, 8), f.get(*raw, 40, 4)};
    }
    return section{f.get(*raw, 0, 4), f.get(*raw, 4, 4), f.get(*raw, 16, 4), f.get(*raw, 20, 4), f.get(*raw, 24, 4)};
  };
  // Many sections: the real counts live in section 0.
  if (shnum == 0 || shstrndx == 0xFFFF) {
    const auto zero = section_at(0);
    if (!zero) return std::nullopt;
    if (shnum == 0) shnum = zero->size;
    if (shstrndx == 0xFFFF) shstrndx = zero->link;
  }
  // Bounds the loop below at 1048576 entries, whatever count the file claims, and makes sure the
  // name table's index exists.
  if (shnum > 65536 * 16 || shstrndx >= shnum) return std::nullopt;
  constexpr uint64_t kNoBits = 8;
  const auto contents = [&](const section& s) -> std::optional<std::string> {
    // A section of this type occupies no bytes in the file, so its offset and size must not be
    // used for reading.
    if (s.type == kNoBits || s.size > kMaxSection) return std::nullopt;
    return read(s.offset, s.size);
  };
  const auto strtab_header = section_at(shstrndx);
  if (!strtab_header) return std::nullopt;
  const auto names = contents(*strtab_header);
  if (!names) return std::nullopt;
  // Entry 0 is reserved and never a real section.
  for (uint64_t i = 1; i < shnum; ++i) {
    const auto s = section_at(i);
    if (!s) return std::nullopt;
    // An entry with an unusable name is skipped, whereas an unreadable header ends the whole
    // search.
    if (s->name >= names->size()) continue;
    const size_t end = names->find('\0', s->name);
    if (end == std::string::npos) continue;
    if (names->compare(s->name, end - s->name, wanted) == 0) return contents(*s);
  }
  return std::nullopt;
}

// The NUL-terminated text at `at`; advances past the NUL.
std::optional<std::string> TakeText(std::string_view data, size_t& at) {
  const size_t end = data.find('\0', at);
  // Text without its NUL counts as cut off, and at stays unchanged.
  if (end == std::string_view::npos) return std::nullopt;
  std::string text(data.substr(at, end - at));
  at = end + 1;
  return text;
}

}  // namespace

std::optional<std::string> version_record::find(const std::string& id, const std::string& key) const {
  for (const auto& table : tables) {
    if (table.id != id) continue;
    for (const auto& [k, v] : table.values) {
      // With duplicate keys the first wins; a later table with the same id is still searched if
      // this one lacks the key.
      if (k == key) return v;
    }
  }
  return std::nullopt;
}

// A table "T" holding a=b becomes T, NUL, a, NUL, b, NUL, NUL, and one more NUL ends the record.
// Ids and keys must not be empty and no text may contain a NUL, because decoding takes those as
// ends.
std::string encode_version_record(const version_record& record) {
  std::string out(kMagic);
  for (const auto& table : record.tables) {
    out += table.id;
    out += '\0';
    for (const auto& [key, value] : table.values) {
      out += key;
      out += '\0';
      out += value;
      out += '\0';
    }
    out += '\0';
  }
  out += '\0';
  return out;
}

std::optional<version_record> decode_version_record(std::string_view data) {
  if (data.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  size_t at = kMagic.size();
  version_record record;
  for (;;) {
    auto id = TakeText(data, at);
    if (!id) return std::nullopt;
    // An empty id is the regular end; a record without tables is just the mark and one NUL, 12
    // bytes.
    if (id->empty()) break;
    version_table table{*id, {}};
    for (;;) {
      auto key = TakeText(data, at);
      if (!key) return std::nullopt;
      // Only an empty key closes the table; an empty value is ordinary data.
      if (key->empty()) break;
      auto value = TakeText(data, at);
      if (!value) return std::nullopt;
      table.values.emplace_back(std::move(*key), std::move(*value));
    }
    record.tables.push_back(std::move(table));
  }
  // Only the section's padding may follow.
  for (; at < data.size(); ++at) {
    if (data[at] != '\0') return std::nullopt;
  }
  return record;
}

std::optional<std::string> elf_section_from_image(std::string_view image, const std::string& section) {
  return FindSection(
      [image](uint64_t offset, uint64_t length) -> std::optional<std::string> {
        // Subtracting after the first test avoids offset + length, which could overflow and pass.
        if (offset > image.size() || length > image.size() - offset) return std::nullopt;
        return std::string(image.substr(offset, length));
      },
      section);
}

std::optional<std::string> read_elf_section(const std::string& path, const std::string& section) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto result = FindSection(
      [fd](uint64_t offset, uint64_t length) -> std::optional<std::string> {
        // The length is checked before the buffer is allocated, so a corrupt size cannot demand
        // huge memory, and the offset must fit a signed 64-bit value.
        if (length > kMaxSection || offset > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        std::string buffer(length, '\0');
        size_t done = 0;
        while (done < length) {
          const ssize_t n = ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
          // pread may deliver less than asked, hence the loop; 0 means the file ends before the
          // range does, which counts as failure like an error.
          if (n <= 0) return std::nullopt;
          done += static_cast<size_t>(n);
        }
        return buffer;
      },
      section);
  ::close(fd);
  return result;
}

}  // namespace support
