// Prints what a log_info call costs the calling thread (median and 99th
// percentile) and how many lines per second the writer thread drains.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tools/logger.h"

namespace {

using clock_type = std::chrono::steady_clock;

// CPU seconds of the calling thread / the whole process (the machine may be
// shared, so wall time alone says little).
double CpuSeconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string TempDir() {
  char pattern[] = "/tmp/bench_support_log_XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? std::string(made) + "/" : std::string("/tmp/");
}

support::logger_options Options(const std::string& dir) {
  support::logger_options o;
  o.program_base = "bench";
  o.product_version = "1";
  o.file_version = "1.0.0.0";
  o.fixed_folder = dir;
  o.install_hooks = false;
  return o;
}

}  // namespace

int main() {
  constexpr int kCalls = 200000;
  const std::string message = "TfmFirmlift.ButtonWeiterClick step 3 port /dev/ttyS0 answered 0xD5";

  // Caller cost: one call at a time, each timed.
  const std::string caller_dir = TempDir();
  {
    support::Tlogger logger(Options(caller_dir));
    std::vector<double> ns(kCalls);
    const double cpu_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kCalls; ++i) {
      const auto start = clock_type::now();
      logger.log_info("", message);
      ns[static_cast<size_t>(i)] = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
    }
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
    std::sort(ns.begin(), ns.end());
    std::printf("log_info in the caller's thread (%d calls): median %.2f us, p99 %.2f us, max %.1f us\n", kCalls,
                ns[ns.size() / 2] / 1000.0, ns[ns.size() * 99 / 100] / 1000.0, ns.back() / 1000.0);
    std::printf("  caller CPU time per call (timing included): %.2f us\n", cpu * 1e6 / kCalls);
    logger.flush(60000);
  }
  std::filesystem::remove_all(caller_dir);

  // Drain rate: queue a burst, then time until the writer has written it.
  const std::string drain_dir = TempDir();
  {
    support::Tlogger logger(Options(drain_dir));
    logger.flush(10000);
    constexpr int kBurst = 500000;
    const auto start = clock_type::now();
    const double cpu_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < kBurst; ++i) logger.log_info("", message);
    const auto queued = clock_type::now();
    logger.flush(120000);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    std::printf("writer drain: %d lines in %.3f s = %.0f lines/s (queueing took %.3f s)\n", kBurst, seconds,
                kBurst / seconds, std::chrono::duration<double>(queued - start).count());
    std::printf("  process CPU for queueing and writing the burst: %.3f s (%.2f us per line)\n", cpu,
                cpu * 1e6 / kBurst);
  }
  std::filesystem::remove_all(drain_dir);
  return 0;
}
