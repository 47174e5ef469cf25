#include "updater/job/job_progress.h"

#include <algorithm>
#include <cmath>

namespace job {
namespace {

// Rates of a 57600 baud line with the 3964R procedure around each chunk, as
// measured against the board: about 2.3 KB/s programmed, 4.5 KB/s read back,
// 500 KB/s for the download manager's own HEX reader.
constexpr double kProgramBytesPerS = 2300;
constexpr double kReadBytesPerS = 4500;
constexpr double kHexBytesPerS = 500000;

}  // namespace

OverallProgress::OverallProgress(uint64_t image_bytes, bool identify_before, bool check_image, bool program,
                                 bool verify, bool identify_after) {
  const double bytes = static_cast<double>(image_bytes);
  auto set = [this](Phase p, double seconds) { weights_[static_cast<size_t>(p)] = seconds; };
  set(Phase::IdentityBefore, identify_before ? 2 : 0);
  set(Phase::CheckImage, check_image ? 0.2 + bytes / kHexBytesPerS : 0);
  set(Phase::Search, 1);
  set(Phase::Login, 8);
  set(Phase::FindSelect, 0.5);
  set(Phase::Erase, program ? 4 : 0);
  set(Phase::LoadFile, program ? 0.2 + bytes / kHexBytesPerS : 0);
  set(Phase::Program, program ? bytes / kProgramBytesPerS : 0);
  set(Phase::Verify, verify ? bytes / kReadBytesPerS : 0);
  set(Phase::Exit, 0.5);
  set(Phase::IdentityAfter, identify_after ? 3 : 0);
  for (double w : weights_) total_ += w;
}

Overall OverallProgress::Begin(Phase phase, Clock::time_point now) {
  // Work time runs in every phase but the wait for the device.
  if (since_) worked_ += now - *since_;
  since_.reset();
  if (phase != Phase::Search) since_ = now;
  phase_ = std::max(phase_, phase);
  phase_percent_ = 0;
  return Make(now);
}

Overall OverallProgress::Within(int percent, Clock::time_point now) {
  phase_percent_ = std::clamp(percent, 0, 100);
  return Make(now);
}

Overall OverallProgress::Finish(Clock::time_point now) {
  phase_ = Phase::IdentityAfter;
  phase_percent_ = 100;
  Overall o = Make(now);
  o.percent = shown_ = 100;
  o.eta_s = 0;
  return o;
}

Overall OverallProgress::Make(Clock::time_point now) {
  double done = 0;
  for (size_t i = 0; i < static_cast<size_t>(phase_); ++i) done += weights_[i];
  done += weight(phase_) * phase_percent_ / 100.0;
  const double fraction = total_ > 0 ? done / total_ : 0;
  // 100 belongs to the job's end alone.
  shown_ = std::max(shown_, std::min(99, static_cast<int>(std::floor(fraction * 100))));
  Overall o;
  o.percent = shown_;
  o.phase = phase_;
  o.phase_percent = phase_percent_;
  const Clock::duration worked = worked_ + (since_ ? now - *since_ : Clock::duration{});
  const double seconds = std::chrono::duration<double>(worked).count();
  // A rate needs some work behind it; before that the expectation stands.
  if (fraction >= 0.02 && seconds >= 1) o.eta_s = static_cast<int>(std::lround(seconds * (1 - fraction) / fraction));
  else o.eta_s = static_cast<int>(std::lround(total_ - done));
  return o;
}

}  // namespace job
