#include "updater/cli/device_read.h"

#include <cstdio>

#include "platform/event.h"
#include "platform/ticks.h"

namespace cli {
namespace {

// The manager's and the command library's workers are only polled.
ReturnCode WaitForEnd(const ReadContext& c) {
  int32_t raw = c.dm->DmGetCurrentThreadStatus();
  bool stop_sent = false;
  while (ReturnCodeFromRaw(raw) == ReturnCode::kThreadRunning) {
    if (c.progress) c.progress(c.dm->DmGetProgress() & 0xFF);
    if (!stop_sent && c.stop != nullptr && c.stop->IsSet() && c.dm->DmStopCurrentThread != nullptr) {
      c.dm->DmStopCurrentThread();
      stop_sent = true;
    }
    plat::Sleep(c.poll_ms);
    raw = c.dm->DmGetCurrentThreadStatus();
  }
  // A stopped read delivered less than was asked for, whatever it says.
  if (stop_sent && ReturnCodeFromRaw(raw) == ReturnCode::kSuccessful) return ReturnCode::kFailed;
  return ReturnCodeFromRaw(raw);
}

ReturnCode Started(const ReadContext& c, int32_t raw) {
  const ReturnCode code = ReturnCodeFromRaw(raw);
  return code == ReturnCode::kSuccessful ? WaitForEnd(c) : code;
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
  const ReturnCode read = Started(c, c.dm->DmReadFlash(&request, &thread));
  if (read != ReturnCode::kSuccessful) return read;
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
