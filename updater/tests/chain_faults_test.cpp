// The flash job over a bad line and a misbehaving board. Whatever happens,
// the caller must learn it: success only with the image in flash, otherwise
// a named failure code, and never a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "chain_support.h"
#include "iface/return_codes.h"

namespace {

using chain::Bench;
using chain::Dm;

enum class Expect { kSuccess, kFailure, kEither };

struct FaultCase {
  const char* name;
  double corrupt = 0;    // per character, both directions
  double drop = 0;       // per character, both directions
  double nak = 0;        // per correct block from the host
  int reply_delay_ms = 0;
  int64_t stop_after = -1;  // requests answered before the board goes silent
  uint32_t seed = 1;
  Expect expect = Expect::kEither;
  int limit_s = 60;  // far beyond what the run needs; a hang trips it
};

void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

const char* ExpectName(Expect e) {
  return e == Expect::kSuccess ? "success" : e == Expect::kFailure ? "failure" : "either";
}

class FlashChainFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FlashChainFaults, SucceedsWithTheImageOrNamesTheFailure) {
  const FaultCase& f = GetParam();
  ASSERT_TRUE(Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
  ksim::SimOptions options;
  options.line.seed = f.seed;
  options.line.corrupt_rate = f.corrupt;
  options.line.drop_rate = f.drop;
  options.line.nak_rate = f.nak;
  options.station.reply_delay_ms = f.reply_delay_ms;
  options.station.answer_limit = f.stop_after;
  Bench bench(options);
  ASSERT_TRUE(bench.ok()) << bench.error();
  const chain::Image image = chain::SmallImage();
  const flashseq::FlashJob job = bench.Job(bench.dir() / "faults.hex");
  chain::WriteHex(image, job.hex_path);

  chain::Recorder rec;
  flashseq::FlashOutcome out;
  const auto start = std::chrono::steady_clock::now();
  {
    chain::Watchdog dog(f.limit_s, std::string("fault case ") + f.name);
    out = flashseq::RunFlashSequence(Dm(), job, rec);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ksim::Report report = bench.sim().Snapshot();
  std::printf("fault-matrix %-22s %-8s %-16s %-22s %6.1f s  faults %llu  naks sent %llu received %llu\n", f.name,
              out.ok ? "ok" : "failed", out.ok ? "" : flashseq::StepName(out.failed_step),
              out.ok ? "" : ReturnCodeName(out.code), seconds,
              static_cast<unsigned long long>(report.faults_injected),
              static_cast<unsigned long long>(report.naks_sent), static_cast<unsigned long long>(report.naks_received));

  if (out.ok) {
    EXPECT_TRUE(rec.errors.empty());
    // Success is only allowed with the image in flash.
    bench.sim().Stop();
    EXPECT_EQ(bench.CompareFlash(image), "") << "reported success, but the flash differs";
  } else {
    EXPECT_NE(out.code, ReturnCode::kSuccessful);
    EXPECT_NE(out.code, ReturnCode::kThreadRunning);
    // The failure box names the code (a target status spoilt on the line may
    // arrive as a raw value outside the table: kUnknownErrorCode).
    EXPECT_EQ(rec.errors.size(), 1u);
    if (!rec.errors.empty()) {
      EXPECT_NE(rec.errors[0].find(ReturnCodeName(out.code)), std::string::npos);
    }
    bench.sim().Stop();
    ExitRequest request{1, 0};
    Dm().DmExitBurnsuite(&request);  // releases the libraries for the next case
  }
  if (f.expect == Expect::kSuccess) {
    EXPECT_TRUE(out.ok) << "expected " << ExpectName(f.expect);
  }
  if (f.expect == Expect::kFailure) {
    EXPECT_FALSE(out.ok) << "expected " << ExpectName(f.expect);
  }
}

// Rates per character (corrupt, drop) or per block (nak), with fixed seeds.
// A request block carries up to about 270 characters.
const FaultCase kCases[] = {
    {.name = "corrupt_0_0005_seed1", .corrupt = 0.0005, .seed = 1},
    {.name = "corrupt_0_0005_seed2", .corrupt = 0.0005, .seed = 2},
    {.name = "corrupt_0_003_seed1", .corrupt = 0.003, .seed = 1},
    {.name = "corrupt_0_02_seed1", .corrupt = 0.02, .seed = 1, .expect = Expect::kFailure},
    {.name = "drop_0_0005_seed1", .drop = 0.0005, .seed = 1, .expect = Expect::kSuccess},
    {.name = "drop_0_003_seed1", .drop = 0.003, .seed = 1},
    {.name = "drop_0_02_seed1", .drop = 0.02, .seed = 1, .expect = Expect::kFailure},
    {.name = "nak_0_1_seed1", .nak = 0.1, .seed = 1, .expect = Expect::kSuccess},
    {.name = "nak_0_4_seed1", .nak = 0.4, .seed = 1},
    {.name = "nak_all", .nak = 1.0, .seed = 1, .expect = Expect::kFailure},
    {.name = "slow_150ms", .reply_delay_ms = 150, .expect = Expect::kSuccess},
    // Login, library, selection and erase answered, then two chunks: the board
    // falls silent in the middle of programming. The host waits out its
    // 40-second receive limit before it gives up.
    {.name = "silent_mid_programming", .stop_after = 8, .expect = Expect::kFailure, .limit_s = 120},
};

INSTANTIATE_TEST_SUITE_P(Matrix, FlashChainFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
