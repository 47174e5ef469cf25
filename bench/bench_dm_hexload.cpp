// Loads a 16 MiB image as Intel-HEX through DmLoadFile, records in ascending
// and in descending address order, and converts the same files to binary
// with srec_cat. Each run is a child process, so its peak memory is its own.
// Prints seconds, the ratio to srec_cat and the peak resident size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "iface/records.h"
#include "iface/return_codes.h"
#include "platform/library.h"
#include "platform/ticks.h"
#include "bench_layout.h"

namespace {

// Compares two ways of reading the same Intel-HEX text, each in a forked child. main writes one
// random image to two files, frees it, and then runs the loader and the converter on each file in
// turn. The loader child sends its elapsed time through a pipe and its result code as the exit
// status. For both children wait4 supplies CPU time and peak memory, which is why each run needs a
// process of its own.
constexpr uint32_t kImageSize = 16u << 20;
// Must divide 64 KiB evenly, so that no record crosses a change of the upper address: 65536 / 16 =
// 4096 records for each upper half.
constexpr uint32_t kLine = 16;

void AppendRecord(std::string& s, uint8_t type, uint16_t address, const uint8_t* data, uint32_t n) {
  char head[16];
  uint32_t sum = n + (address >> 8) + (address & 0xFF) + type;
  // n has to stay at or below 255, since the count field is two digits wide.
  std::snprintf(head, sizeof head, ":%02X%04X%02X", n, address, type);
  s += head;
  for (uint32_t i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", data[i]);
    s += b;
    sum += data[i];
  }
  char tail[8];
  // The checksum brings the byte sum to 0 modulo 256. A type 4 record with data 00 01 sums to 2 +
  // 4 + 1 = 7 and ends in F9; the outer mask turns 0x100 into 00.
  std::snprintf(tail, sizeof tail, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  s += tail;
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& image, bool descending) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(2);
  std::string text;
  // No 16-bit upper half can equal this, so the first record is always preceded by a type 4
  // record.
  uint32_t upper = 0xFFFFFFFF;
  const uint32_t lines = kImageSize / kLine;
  for (uint32_t k = 0; k < lines; ++k) {
    // Descending order starts at 1048575 * 16 = 0xFFFFF0 and ends at 0; the bytes within a record
    // still ascend.
    const uint32_t address = (descending ? lines - 1 - k : k) * kLine;
    if (address >> 16 != upper) {
      upper = address >> 16;
      const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      AppendRecord(text, 4, 0, value, 2);
    }
    AppendRecord(text, 0, static_cast<uint16_t>(address), image.data() + address, kLine);
    // Writes in pieces of about 1 MiB, as the whole text, at 45 characters for each data record,
    // comes to some 45 MiB.
    if (text.size() > (1u << 20)) {
      std::fwrite(text.data(), 1, text.size(), f);
      text.clear();
    }
  }
  text += ":00000001FF\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Negative values mean not measured; status stays -1 when the child did not exit normally.
struct Run {
  double seconds = -1;
  double cpu_seconds = -1;
  long peak_kib = 0;
  int status = -1;
};

// Loads `path` in a child process; the child reports its time through a pipe.
Run LoadWithDm(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    plat::LibHandle lib = plat::LoadLibraryFile(benchlayout::Here().program_dir + "/HLVDm.so");
    auto load = reinterpret_cast<int32_t (*)(const char*, int32_t, ThreadInfo*)>(plat::GetExport(lib, "DmLoadFile"));
    auto status = reinterpret_cast<int32_t (*)()>(plat::GetExport(lib, "DmGetCurrentThreadStatus"));
    if (load == nullptr || status == nullptr) _exit(3);
    const auto start = std::chrono::steady_clock::now();
    ThreadInfo thread{};
    load(path.c_str(), 0, &thread);
    // The load goes on after the call returns, so its end is found by polling; the 1 ms sleep
    // limits how finely the time is resolved.
    int32_t code;
    while ((code = status()) == rc::kThreadRunning) plat::Sleep(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(fds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(4);
    // _exit leaves the stdio buffers inherited from the parent unflushed, which could otherwise
    // print its text twice. The parent sees only the low eight bits of the code.
    _exit(code);
  }
  // With this end left open, read would wait forever on a child that died before writing.
  close(fds[1]);
  Run run;
  if (read(fds[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) run.seconds = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  run.cpu_seconds = CpuSeconds(usage);
  return run;
}

Run ConvertWithSrecCat(const std::string& path, const std::string& out) {
  // Here the time includes fork, exec and process exit, while the loader's clock starts only after
  // its library is loaded.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its warning about descending records is not wanted.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execlp("srec_cat", "srec_cat", path.c_str(), "-intel", "-o", out.c_str(), "-binary", static_cast<char*>(nullptr));
    // Reached only when srec_cat could not be started.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  run.cpu_seconds = CpuSeconds(usage);
  return run;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_dm_hexload." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> image(kImageSize);
  // The fixed seed gives the same image on every run, so results can be compared.
  std::mt19937 rng(16);
  for (uint8_t& b : image) b = static_cast<uint8_t>(rng());

  const std::string files[2] = {(dir / "ascending.hex").string(), (dir / "descending.hex").string()};
  WriteImage(files[0], image, false);
  WriteImage(files[1], image, true);
  // Swapping with an empty vector releases the 16 MiB, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(image);  // the children start small

  std::printf("16 MiB image as Intel-HEX, 16-byte records\n");
  for (const bool descending : {false, true}) {
    const std::string& hex = files[descending ? 1 : 0];
    const Run dm = LoadWithDm(hex);
    const Run srec = ConvertWithSrecCat(hex, (dir / "image.bin").string());
    std::printf("%-10s (%.1f MiB of text)\n", descending ? "descending" : "ascending",
                static_cast<double>(fs::file_size(hex)) / (1 << 20));
    std::printf("  DmLoadFile: %6.3f s wall, %6.3f s CPU, peak %6.1f MiB (code %d)\n", dm.seconds, dm.cpu_seconds,
                static_cast<double>(dm.peak_kib) / 1024, dm.status);
    std::printf("  srec_cat:   %6.3f s wall, %6.3f s CPU, peak %6.1f MiB (exit %d)\n", srec.seconds,
                srec.cpu_seconds, static_cast<double>(srec.peak_kib) / 1024, srec.status);
    // Without a successful conversion its times would make the ratio meaningless.
    if (srec.status == 0)
      std::printf("  ratio DmLoadFile / srec_cat: %.2f wall, %.2f CPU\n", dm.seconds / srec.seconds,
                  dm.cpu_seconds / srec.cpu_seconds);
  }
  fs::remove_all(dir);
  return 0;
}
