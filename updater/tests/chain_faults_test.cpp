// The flash job over a bad line and a misbehaving board. Whatever happens,
// the caller must learn it: success only with the image in flash, otherwise
// a named failure code, and never a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "chain_support.h"
#include "iface/return_codes.h"
#include "updater/job/port_record.h"
#include "updater/job/update_job.h"
#include "sim/model/firmware_record.h"

namespace {

using chain::Bench;
using chain::Dm;

enum class Expect { kSuccess, kFailure, kEither };

struct FaultCase {
  const char* name;
  double corrupt = 0;    // per character, both directions
  double drop = 0;       // per character, both directions
  double board_drop = 0;  // per character the board sends, 0x00 included
  double host_drop = 0;   // per character the host sends, 0x00 included
  ksim::ZeroLoss lose_zero{};  // one 0x00 lost where no block check sees it
  double nak = 0;        // per correct block from the host
  int reply_delay_ms = 0;
  int64_t stop_after = -1;  // requests answered before the board goes silent
  // One fault in this share of telegrams, on a character of these kinds and sides.
  double per_telegram = 0;
  unsigned kinds = ksim::char_kind::kAll;
  bool from_board = true;
  bool from_host = true;
  uint64_t stall_at = 0;  // the board freezes for 2 s when the host starts this telegram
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
  options.line.board_drop_rate = f.board_drop;
  options.line.host_drop_rate = f.host_drop;
  options.line.lose_zero = f.lose_zero;
  options.line.nak_rate = f.nak;
  options.station.reply_delay_ms = f.reply_delay_ms;
  options.station.answer_limit = f.stop_after;
  options.line.telegram_rate = f.per_telegram;
  options.line.kinds = f.kinds;
  options.line.from_board = f.from_board;
  options.line.from_host = f.from_host;
  options.line.stall_at_telegram = f.stall_at;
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
  std::printf(
      "fault-matrix %-22s %-8s %-16s %-22s %6.1f s  faults %llu  naks sent %llu received %llu  normal-mode bytes in "
      "the loader %llu\n",
      f.name, out.ok ? "ok" : "failed", out.ok ? "" : flashseq::StepName(out.failed_step),
      out.ok ? "" : ReturnCodeName(out.code), seconds, static_cast<unsigned long long>(report.faults_injected),
      static_cast<unsigned long long>(report.naks_sent), static_cast<unsigned long long>(report.naks_received),
      static_cast<unsigned long long>(report.normal_mode_bytes_in_loader));
  // Nothing a host says in normal mode may reach the ROM loader, fault or not.
  EXPECT_EQ(report.normal_mode_bytes_in_loader, 0u);

  // With one fault per telegram the block check catches every fault: whatever
  // the board executed is what the host built.
  if (f.lose_zero.armed) {
    EXPECT_EQ(report.faults_injected, 1u) << "the planned 0x00 was not lost";
  }
  if (f.per_telegram > 0 || f.stall_at > 0) {
    EXPECT_EQ(report.deviations, std::vector<std::string>{});
  }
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
    // A 0x00 lost where the block check cannot see it. The third program
    // reply loses its status: the reply of the command byte alone was a
    // success. The third program request loses an address 0x00: the board
    // refuses it as incomplete, and it goes again.
    {.name = "reply_loses_its_status", .lose_zero = {true, true, 0x05, 3, 1}, .expect = Expect::kSuccess},
    {.name = "request_loses_a_zero", .lose_zero = {true, false, 0x05, 3, 1}, .expect = Expect::kSuccess},
    // Characters lost on both sides, zeros included.
    {.name = "drop_both_sides_0_001_seed1", .board_drop = 0.001, .host_drop = 0.001, .seed = 1,
     .expect = Expect::kSuccess},
    {.name = "drop_both_sides_0_001_seed2", .board_drop = 0.001, .host_drop = 0.001, .seed = 2,
     .expect = Expect::kSuccess},
    // One fault in about every third telegram (some ten per job), each kind of
    // character alone, each side alone, and all of them: always recovered.
    {.name = "one_per_telegram_stx", .per_telegram = 0.3, .kinds = ksim::char_kind::kStx, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_answers", .per_telegram = 0.3, .kinds = ksim::char_kind::kAnswer,
     .expect = Expect::kSuccess},
    {.name = "one_per_telegram_data", .per_telegram = 0.3, .kinds = ksim::char_kind::kData,
     .expect = Expect::kSuccess},
    {.name = "one_per_telegram_end", .per_telegram = 0.3, .kinds = ksim::char_kind::kEnd, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_bcc", .per_telegram = 0.3, .kinds = ksim::char_kind::kBcc, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_board_side", .per_telegram = 0.3, .from_host = false, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_host_side", .per_telegram = 0.3, .from_board = false, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_seed1", .per_telegram = 0.3, .seed = 1, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_seed4", .per_telegram = 0.3, .seed = 4, .expect = Expect::kSuccess},
    {.name = "one_per_telegram_seed3", .per_telegram = 0.3, .seed = 3, .expect = Expect::kSuccess},
    // Every telegram hit once: success with the image, or a named failure.
    {.name = "one_in_every_telegram", .per_telegram = 1.0, .seed = 1, .limit_s = 180},
    // The board freezes for 2 s as the host starts a programming request and
    // then reads the STXs it missed at once: the job may run out of attempts,
    // but no request may reach the board other than it was built.
    {.name = "board_stall_2s", .stall_at = 9},
    // Login, library, selection and erase answered, then two chunks: the board
    // takes the next base address and falls silent in the middle of
    // programming. The base address waits out its reply limit (5 s), the
    // next request goes unanswered: a few seconds, not the 40-second
    // receive limit of a command that may take that long.
    {.name = "silent_mid_programming", .stop_after = 8, .expect = Expect::kFailure, .limit_s = 120},
};

INSTANTIATE_TEST_SUITE_P(Matrix, FlashChainFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// The unit around the update job, as the front ends ask it: where it is when
// the job starts, what the job requires of its battery, what the port's last
// run left. Each row ends as it must, a refusal erases nothing, and over the
// whole table no normal-mode byte reaches a ROM loader.
class UnitFrontEnd : public job::JobFrontEnd {
 public:
  explicit UnitFrontEnd(ksim::Simulator& sim) : sim_(sim) {}
  void OnStage(job::Stage stage) override {
    // The user puts the unit into its programming mode when asked to.
    if (stage == job::Stage::Search && sim_.CurrentPhase() != ksim::Simulator::Phase::kBootstrap)
      sim_.EnterProgrammingMode();
  }
  void OnNotice(const std::string& text) override { notices += text + "\n"; }
  void OnEvent(const flashseq::FlashEvent&) override {}
  std::string notices;

 private:
  ksim::Simulator& sim_;
};

struct UnitCase {
  const char* name;
  ksim::SimOptions unit;
  bool in_loader;  // in its programming mode when the job starts
  flashseq::BatteryReading battery;
  flashseq::UpdateOverrides overrides;
  std::optional<ksim::FirmwareVersion> image;  // nothing: an image without a version record
  std::optional<flashseq::LastRun> last_run;   // the port's record before the job
  job::JobEnd end;
  const char* says;  // in the reason or a notice
  bool flashed;
};

TEST(UnitFaultTable, EachUnitEndsAsItMustAndTheLoaderHearsNoNormalMode) {
  ASSERT_TRUE(Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
  using End = job::JobEnd;
  using flashseq::BatteryReading;
  ksim::SimOptions other = chain::RunningUnit();
  other.device_unit.name = "Vibro Sim";
  ksim::SimOptions clip_in;  // in its loader for good: it never restarts into its firmware
  const flashseq::LastRun cut{false, "DmProgFlash", "yesterday"};
  const UnitCase cases[] = {
      {"battery_20_read", chain::RunningUnit(20), false, BatteryReading::kIfAnswers, {}, {{4, 0, 2}}, {},
       End::kBatteryLow, "battery is at 20 %", false},
      {"in_loader_if_answers", chain::RunningUnit(20), true, BatteryReading::kIfAnswers, {}, {{4, 0, 2}}, {},
       End::kOk, "The battery was not checked (it waits in its programming mode)", true},
      {"in_loader_required", chain::RunningUnit(), true, BatteryReading::kRequired, {}, {{4, 0, 2}}, {},
       End::kRefusedByCheck, "battery could not be read", false},
      {"in_loader_required_skipped", chain::RunningUnit(), true, BatteryReading::kRequired,
       {.skip_battery_check = true}, {{4, 0, 2}}, {}, End::kOk, "The battery was not checked", true},
      {"other_device", other, false, BatteryReading::kRequired, {}, {{4, 0, 2}}, {}, End::kRefusedByCheck,
       "names itself \"Vibro Sim\"", false},
      {"downgrade", chain::RunningUnit(), false, BatteryReading::kRequired, {}, {{0, 5, 0}}, {},
       End::kRefusedByCheck, "(a downgrade)", false},
      {"downgrade_allowed", chain::RunningUnit(), false, BatteryReading::kRequired, {.allow_older = true},
       {{0, 5, 0}}, {}, End::kOk, "", true},
      {"no_version_record", chain::RunningUnit(), false, BatteryReading::kRequired, {}, std::nullopt, {},
       End::kNotConfirmed, "flashed, not confirmed", true},
      {"stays_in_its_loader", clip_in, true, BatteryReading::kIfAnswers, {}, {{4, 0, 2}}, {}, End::kNotConfirmed,
       "still in its programming mode", true},
      {"half_written_before", chain::RunningUnit(), true, BatteryReading::kIfAnswers, {}, {{4, 0, 2}}, cut,
       End::kOk, "the Kervo holds a half-written firmware", true},
  };
  uint64_t normal_bytes_in_loader = 0;
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.unit);
    ASSERT_TRUE(bench.ok()) << bench.error();
    if (c.in_loader) bench.sim().EnterProgrammingMode();
    const chain::Image image = c.image ? chain::VersionedImage(*c.image) : chain::SmallImage();
    const flashseq::FlashJob flash = bench.Job(bench.dir() / "unit.hex");
    chain::WriteHex(image, flash.hex_path);
    job::UpdateRequest request;
    request.module_ini = flash.module_ini;
    request.port = *plat::PortName::Parse(bench.sim().DevicePath());
    request.hex_path = flash.hex_path;
    request.identify_before = request.identify_after = true;
    request.device_name = "Kervo";
    request.memory_variant = 1;
    request.battery = c.battery;
    request.overrides = c.overrides;
    request.search_limit = std::chrono::seconds(30);
    request.scratch_dir = bench.dir().string() + "/";
    request.port_record = (bench.dir() / "port.ini").string();
    if (c.last_run) {
      ASSERT_TRUE(job::WritePortRecord(request.port_record, *c.last_run));
    }
    UnitFrontEnd front_end(bench.sim());
    job::JobResult result;
    {
      chain::Watchdog dog(120, std::string("unit case ") + c.name);
      result = job::UpdateJob(Dm(), request).Run(front_end);
    }
    const ksim::Report report = bench.sim().Snapshot();
    std::printf("unit-table %-28s %-16s normal-mode bytes in the loader %llu\n", c.name, job::JobEndName(result.end),
                static_cast<unsigned long long>(report.normal_mode_bytes_in_loader));
    EXPECT_EQ(result.end, c.end) << job::JobEndName(result.end) << ": " << result.reason;
    EXPECT_NE((result.reason + "\n" + front_end.notices).find(c.says), std::string::npos)
        << c.says << " missing in: " << result.reason << "\n" << front_end.notices;
    if (!c.flashed) {
      EXPECT_EQ(report.flash_program_starts, 0u) << "nothing erased";
    }
    bench.sim().Stop();
    if (c.flashed) {
      EXPECT_EQ(bench.CompareFlash(image), "");
    }
    if (result.stage >= job::Stage::Flash && !result.flashed()) {
      ExitRequest exit{1, 0};
      Dm().DmExitBurnsuite(&exit);  // releases the libraries for the next case
    }
    // The run's record: a whole flash ends the half-written notice.
    const std::optional<flashseq::LastRun> after = job::ReadPortRecord(request.port_record);
    if (c.flashed) {
      ASSERT_TRUE(after.has_value());
      EXPECT_FALSE(flashseq::LeftHalfWritten(after->ok, after->step)) << after->step;
    }
    EXPECT_EQ(report.normal_mode_bytes_in_loader, 0u);
    normal_bytes_in_loader += report.normal_mode_bytes_in_loader;
  }
  EXPECT_EQ(normal_bytes_in_loader, 0u) << "normal-mode bytes reached a ROM loader over the table";
}

}  // namespace
