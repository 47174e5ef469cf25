/*
 * Sends the read password and copies a range of the device's flash to a file or into memory
 * through the download manager. Reads and saves run as manager operations that are started and
 * then waited for, so each public call returns only when its work has ended or failed.
 */
#include "updater/cli/device_read.h"

#include <cstdio>

#include "updater/binding/dm_wait.h"

namespace cli {
namespace {

ReturnCode WaitForEnd(const ReadContext& c) {
  return burnsuite::WaitForDm(c.dm->DmGetCurrentThreadStatus, c.dm->DmStopCurrentThread,
                              {std::chrono::milliseconds(c.poll_ms), burnsuite::kDeviceLimit})
      .code;
}

// A refused start is returned at once, because there is no operation to wait for.
ReturnCode Started(const ReadContext& c, int32_t raw) {
  const ReturnCode code = ReturnCodeFromRaw(raw);
  return code == ReturnCode::kSuccessful ? WaitForEnd(c) : code;
}

}  // namespace

ReturnCode SendPassword(const ReadContext& c, const std::string& password) {
  std::vector<uint8_t> bytes(password.begin(), password.end());
  // The record points into `bytes`, which must outlive the call.
  PasswordRecord record{static_cast<uint32_t>(bytes.size()), bytes.data()};
  return ReturnCodeFromRaw(c.dm->DmSendPassword(&record));
}

ReturnCode ReadToFile(const ReadContext& c, uint32_t address, uint32_t length, const std::string& path,
                      SaveFormat format) {
  ReadRequest request{address, length};
  ThreadInfo thread{};
  const ReturnCode read = Started(c, c.dm->DmReadFlash(&request, &thread));
  if (read != ReturnCode::kSuccessful) return read;
  // Saving comes second because it writes the image that the finished read filled.
  return Started(c, c.dm->DmSaveFile(path.c_str(), format == SaveFormat::kBinary ? 1 : 0, &thread));
}

ReturnCode ReadBytes(const ReadContext& c, uint32_t address, uint32_t length, const std::string& scratch_path,
                     std::vector<uint8_t>* out) {
  const ReturnCode code = ReadToFile(c, address, length, scratch_path, SaveFormat::kBinary);
  if (code != ReturnCode::kSuccessful) return code;
  out->assign(length, 0);
  std::FILE* f = std::fopen(scratch_path.c_str(), "rb");
  size_t got = 0;
  if (f != nullptr) {
    got = std::fread(out->data(), 1, length, f);
    // One byte more than asked for would be as wrong as one less.
    if (got == length && std::fgetc(f) != EOF) got = 0;
    std::fclose(f);
  }
  out->resize(got);
  // A short file means the read delivered less than was asked for.
  return out->size() == length ? ReturnCode::kSuccessful : ReturnCode::kToFewBytes;
}

}  // namespace cli
