/*
 * Reads a file whole into memory, walks its records and sends them to the target, updating the
 * progress value on the way. The boot file goes out as bare data bytes closed by a done byte,
 * after which the ready byte must come back. The flash file goes out in load frames that are
 * acknowledged one by one, and the same image is then scanned again to tell the loader its address
 * range and start it.
 */
#include "cmd/login/file_transfer.h"

#include <fstream>
#include <iterator>

#include "cmd/login/loader_frames.h"
#include "cmd/login/object_records.h"
#include "cmd/port/target_port.h"
#include "iface/return_codes.h"
#include "platform/profile.h"

namespace hlvcmd {

namespace {
constexpr uint8_t kBootFileDone = 0x30;
constexpr uint8_t kBootLoaderReady = 0xAA;

// Multiplies in 64 bits before dividing, so large files do not overflow. With 5000 of 10000 bytes
// sent, scale 20 and base 10 give 20. The size includes record headers, which are not counted as
// sent, so the top of the scale is not quite reached.
int32_t Percent(uint64_t sent, uint64_t scale, size_t file_size, int32_t base) {
  return static_cast<int32_t>(sent * scale / (file_size == 0 ? 1 : file_size)) + base;
}

int32_t SendFrame(plat::SerialPort& port, const std::vector<uint8_t>& frame, uint8_t* reply) {
  if (int32_t r = PortWrite(port, frame.data(), frame.size()); r != 0) return r;
  return ReadLoaderReply(port, reply, 1);
}
}  // namespace

int32_t ReadWholeFile(const std::string& path, int32_t short_read_code, std::vector<uint8_t>* bytes) {
  std::ifstream in(plat::NativePath(path), std::ios::binary);
  if (!in) return rc::kFileNotFound;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 when the seek failed, which must not reach the size_t cast below.
  if (size < 0) return short_read_code;
  in.seekg(0, std::ios::beg);
  bytes->assign(static_cast<size_t>(size), 0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), size)) return short_read_code;
  return rc::kSuccessful;
}

int32_t SendBootFile(plat::SerialPort& port, const std::string& path, std::atomic<int32_t>& progress) {
  std::vector<uint8_t> image;
  if (int32_t r = ReadWholeFile(path, rc::kLoadBootFileError, &image); r != 0) return r;
  uint64_t sent = 0;
  int32_t walked = WalkModule(image, rc::kLoadBootFileError, [&](const DataRecord& record) -> int32_t {
    // Only the data bytes are sent, without address or check byte, and no reply is read between
    // records.
    if (int32_t r = PortWrite(port, record.data, record.size); r != 0) return r;
    sent += record.size;
    progress.store(Percent(sent, 20, image.size(), 10));
    return 0;
  });
  if (walked != 0) return walked;
  uint8_t done = kBootFileDone;
  if (int32_t r = PortWrite(port, &done, 1); r != 0) return r;
  uint8_t answer = 0;
  if (int32_t r = PortRead(port, &answer, 1); r != 0) return r;
  // A wrong answer is reported as an inactive loader, and BootstrapDownload can then offer a
  // retry.
  return answer == kBootLoaderReady ? rc::kSuccessful : rc::kBootLoaderNotActive;
}

int32_t SendFlashFile(plat::SerialPort& port, const std::string& path, std::atomic<int32_t>& progress) {
  std::vector<uint8_t> image;
  if (int32_t r = ReadWholeFile(path, rc::kLoadFlashFileError, &image); r != 0) return r;
  uint64_t sent = 0;
  int32_t walked = WalkLoadFrames(image, rc::kLoadFlashFileError,
                                  [&](uint32_t address, const uint8_t* data, size_t count) -> int32_t {
                                    uint8_t reply = 0;
                                    if (int32_t r = SendFrame(port, LoadFrame(address, data, count), &reply); r != 0)
                                      return r;
                                    if (reply != kLoaderAck) return rc::kLoadFlashFileError;
                                    // Counted after the acknowledgement, so progress covers only
                                    // bytes the loader has accepted.
                                    sent += count;
                                    progress.store(Percent(sent, 40, image.size(), 30));
                                    return 0;
                                  });
  if (walked != 0) return walked;
  return StartFlashRoutines(port, image);
}

int32_t StartFlashRoutines(plat::SerialPort& port, std::span<const uint8_t> image) {
  uint32_t lowest = 0;
  uint32_t end = 0;
  if (int32_t r = ImageRange(image, rc::kLoadFlashFileError, &lowest, &end); r != 0) return r;
  // The end is exclusive: lowest 0x1000 and end 0x1800 give a length of 0x0800.
  std::vector<uint8_t> range = RangeFrame(lowest, static_cast<uint16_t>(end - lowest));
  uint8_t reply = 0;
  if (int32_t r = SendFrame(port, range, &reply); r != 0) return r;
  // A data frame with count 0 succeeds without storing a reply byte. Clearing it here keeps the
  // range frame's acknowledgement from passing for the start frame's.
  reply = 0;
  if (int32_t r = SendFrame(port, StartFrame(lowest, range), &reply); r != 0) return r;
  return reply == kLoaderAck ? rc::kSuccessful : rc::kLoadFlashFileError;
}

}  // namespace hlvcmd
