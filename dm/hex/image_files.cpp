// DmLoadFile and DmSaveFile: image files read and written on the worker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "dm/frame/api.h"
#include "dm/frame/state.h"
#include "dm/hex/hex_reader.h"
#include "dm/hex/hex_writer.h"
#include "iface/return_codes.h"
#include "platform/dialog.h"
#include "platform/message_queue.h"

namespace dm {
namespace {

// Sent to the thread that started a load that found an invalid format.
constexpr uint32_t kLoadFormatNotice = 0x22;
// Mode 1 means the file holds the raw image bytes; both workers treat every other mode byte as hex
// text.
constexpr uint8_t kFlatMode = 1;

// Owns one descriptor, so each early return in the workers closes the file. Copying is deleted
// because two owners would close the same number twice. The -1 of a failed open is held but not
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write() may take fewer bytes than asked, so the loop moves on by what was taken. EINTR is
// retried; a result of 0 counts as failure, since retrying it could spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The caller asks for exactly the size fstat reported. If the file has shrunk since then, read()
// returns 0 early and the result is false.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class LoadHooks : public HexReadHooks {
 public:
  LoadHooks(QueueCheck& queue, std::atomic<int32_t>& progress) : queue_(queue), progress_(progress) {}
  // Looking at the queue costs a system call; every 256th record keeps a
  // stop prompt (well under a millisecond) without slowing large files.
  bool StopRequested() override { return (records_++ & 0xFF) == 0 && queue_.TakeOne(); }
  // Relaxed order is enough: the percentage stands alone and no other data is published through
  // it.
  void Progress(int32_t percent) override { progress_.store(percent, std::memory_order_relaxed); }

 private:
  QueueCheck& queue_;
  std::atomic<int32_t>& progress_;
  // Only the low 8 bits are tested, so the first record looks at the queue and wrap-around does no
  // harm.
  uint32_t records_ = 0;
};

// flat_present is set only after the whole file was read, so a failed load never passes for a
// complete flat image.
int32_t LoadFlat(int fd, uint64_t size, Image& image) {
  try {
    image.flat.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return rc::kLoadFileError;
  }
  if (!ReadAll(fd, image.flat.data(), image.flat.size())) {
    image.flat = {};
    return rc::kLoadFileError;
  }
  image.flat_present = true;
  // The cast loses nothing: LoadWorker has already refused files above 0xFFFFFFFF bytes.
  image.image_size = static_cast<uint32_t>(size);
  return rc::kSuccessful;
}

// Fills the record list and turns the reader's result into a return code. record_count is zeroed
// first and set only on kOk, so other outcomes do not report the count of an earlier image.
int32_t LoadHex(int fd, uint64_t size, Image& image, QueueCheck& queue, plat::ThreadId caller) {
  State& s = GetState();
  image.record_count = 0;
  ByteInput input(fd, size);
  LoadHooks hooks(queue, s.progress);
  HexReadStats stats;
  HexReadResult result;
  try {
    result = ReadHex(input, hooks, &image.list, &stats);
  } catch (const std::bad_alloc&) {
    // Records read before memory ran out must not remain as if they were the image.
    image.list.clear();
    return rc::kLoadFileError;
  }
  switch (result) {
    case HexReadResult::kOk:
      image.image_size = stats.image_size;
      image.record_count = stats.record_count;
      return rc::kSuccessful;
    case HexReadResult::kStopped:
      return rc::kFailed;
    case HexReadResult::kChecksumError:
      plat::MessageBox("CheckSum falsch !", "DEBUG BOX", plat::Buttons::Ok);
      return rc::kChecksumError;
    case HexReadResult::kUnknownType:
    case HexReadResult::kBadFormat:
      // The notice goes to the thread that asked for the load, not to this worker, and carries the
      // same code the worker returns.
      plat::PostThreadMessage(caller, kLoadFormatNotice, rc::kInvalidFileFormat, 0);
      return rc::kInvalidFileFormat;
  }
  return rc::kInvalidFileFormat;
}

int32_t LoadWorker(const std::string& path, uint8_t mode, plat::ThreadId caller, QueueCheck& queue) {
  // Only regular files are images. Opening without blocking keeps a FIFO
  // without a writer (or a device waiting for carrier) from holding the
  // worker in open(); what is not a regular file is refused right after.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu)
    return rc::kLoadFileError;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  Image& image = GetState().image;
  // The previous image survives a path that cannot be opened or is refused above. From here on it
  // is gone, even if reading the new file fails.
  image.Discard();
  image.image_size = 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return mode == kFlatMode ? LoadFlat(fd.get(), size, image) : LoadHex(fd.get(), size, image, queue, caller);
}

// Collects the text and writes it in large pieces.
class FileOutput : public HexOutput {
 public:
  FileOutput(int fd, QueueCheck& queue) : fd_(fd), queue_(queue) {}
  bool Write(const std::string& text) override {
    buffer_ += text;
    // Below 65536 buffered bytes nothing reaches the file and the answer is true, so a write error
    // may only show at a later Write or at the final Flush.
    return buffer_.size() < (1u << 16) || Flush();
  }
  bool StopRequested() override { return queue_.TakeOne(); }
  // The buffer is emptied even after a failed write, so a later Flush does not send the same text
  // again. The error exists only in the return value.
  bool Flush() {
    const bool ok = WriteAll(fd_, reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  int fd_;
  QueueCheck& queue_;
  std::string buffer_;
};

int32_t SaveWorker(const std::string& path, uint8_t mode, QueueCheck& queue) {
  State& s = GetState();
  const Image& image = s.image;
  // This must come before the open: O_TRUNC would empty an existing file although there is nothing
  // to save.
  if (image.empty()) return rc::kFileNotFound;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return rc::kLoadFileError;
  s.progress.store(10);
  if (mode == kFlatMode) {
    if (!WriteAll(fd.get(), image.flat.data(), image.flat.size())) return rc::kLoadFileError;
  } else {
    FileOutput out(fd.get(), queue);
    const HexWriteResult result =
        WriteHex(image.flat.data(), static_cast<uint32_t>(image.flat.size()), image.flat_start, out);
    const bool flushed = out.Flush();  // a stopped save keeps the lines written so far
    // The stop is tested before the flush result, so a stopped save answers kFailed even if its
    // last lines could not be written.
    if (result == HexWriteResult::kStopped) return rc::kFailed;
    if (result != HexWriteResult::kOk || !flushed) return rc::kLoadFileError;
  }
  s.progress.store(100);
  return rc::kSuccessful;
}

// Only starts the work: kSuccessful here says nothing about the file. The outcome is the value the
// lambda returns on the worker.
int32_t StartFileWorker(const char* path, int32_t mode, ThreadInfo* thread, bool load) {
  State& s = GetState();
  s.progress.store(0);
  s.routed.store(false);
  // The path is copied: the worker must not depend on the caller's text.
  std::string file = path != nullptr ? path : "";
  // Only the low byte of the mode counts: 0x101 becomes 1 and selects the flat format.
  const auto mode_byte = static_cast<uint8_t>(mode);
  // Taken here because inside the lambda the current thread would be the worker itself.
  const plat::ThreadId caller = plat::CurrentThreadId();
  s.worker.Start(
      [file = std::move(file), mode_byte, caller, load](QueueCheck& queue) {
        return load ? LoadWorker(file, mode_byte, caller, queue) : SaveWorker(file, mode_byte, queue);
      },
      thread);
  return rc::kSuccessful;
}

}  // namespace

int32_t LoadFile(const char* path, int32_t mode, ThreadInfo* thread) {
  return StartFileWorker(path, mode, thread, true);
}

int32_t SaveFile(const char* path, int32_t mode, ThreadInfo* thread) {
  return StartFileWorker(path, mode, thread, false);
}

}  // namespace dm
