#include "updater/flash/device_read.h"

#include <cstdio>

#include "updater/binding/dm_start.h"

namespace flashseq {
namespace {

// A stopped read ends as failed: it delivered less than was asked for.
ReturnCode Started(const ReadContext& c, const char* name, const std::function<int32_t()>& start) {
  return burnsuite::StartAndWait(*c.dm, name, start, {std::chrono::milliseconds(c.poll_ms), burnsuite::kDeviceLimit},
                                 c.stop,
                                 [&c] {
                                   if (c.progress) c.progress(c.dm->DmGetProgress() & 0xFF);
                                 })
      .code;
}

}  // namespace

ReturnCode SendPassword(const ReadContext& c, const std::string& password) {
  std::vector<uint8_t> bytes(password.begin(), password.end());
  PasswordRecord record{static_cast<uint32_t>(bytes.size()), bytes.data()};
  return ReturnCodeFromRaw(c.dm->DmSendPassword(&record));
}

ReturnCode ReadToFile(const ReadContext& c, uint32_t address, uint32_t length, const std::string& path,
                      SaveFormat format) {
  ReadRequest request{address, length};
  ThreadInfo thread{};
  const ReturnCode read = Started(c, "DmReadFlash", [&] { return c.dm->DmReadFlash(&request, &thread); });
  if (read != ReturnCode::kSuccessful) return read;
  return Started(c, "DmSaveFile",
                 [&] { return c.dm->DmSaveFile(path.c_str(), format == SaveFormat::kBinary ? 1 : 0, &thread); });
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

}  // namespace flashseq
