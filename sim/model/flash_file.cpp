/*
 * Keeps the contents of a NorFlash in one raw file. The file has no header, so loading relies on
 * the board's own bank list to check the total size and to cut the bytes into banks, in the order
 * in which saving wrote them.
 */
#include "sim/model/flash_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace ksim {

FlashFileLoad LoadFlashFile(const std::string& path, NorFlash& flash, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // This reads the errno left by the failed open, so no other call may come between the two.
    if (errno == ENOENT) return FlashFileLoad::kAbsent;
    *error = "cannot read the flash file " + path + ": " + std::strerror(errno);
    return FlashFileLoad::kFailed;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t total = 0;
  for (const BankConfig& b : flash.Banks()) total += b.end - b.start + 1;
  // Checked before the first Restore, so a file of the wrong size leaves the flash unchanged.
  if (in.bad() || bytes.size() != total) {
    *error = "the flash file " + path + " holds " + std::to_string(bytes.size()) + " bytes, not the board's " +
             std::to_string(total);
    return FlashFileLoad::kFailed;
  }
  size_t at = 0;
  for (size_t b = 0; b < flash.Banks().size(); ++b) {
    const size_t size = flash.Contents(b).size();
    // The slice has the bank's own size, as Restore demands.
    flash.Restore(b, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  return FlashFileLoad::kLoaded;
}

bool SaveFlashFile(const std::string& path, const NorFlash& flash, std::string* error) {
  // The temporary file lies beside the target, so the rename stays within one directory.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (size_t b = 0; b < flash.Banks().size() && out; ++b)
      out.write(reinterpret_cast<const char*>(flash.Contents(b).data()),
                static_cast<std::streamsize>(flash.Contents(b).size()));
    // Returning before the rename leaves the old file at path untouched.
    if (!out) {
      *error = "cannot write the flash file " + temp;
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace the flash file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ksim
