#pragma once
// The job's one rising figure: each phase weighted by its expected share of
// the time (the programming and the read-back by the image's bytes), so the
// figure only rises from 0 to 100 across the whole job, and the time left
// estimated from the rate measured so far. Waiting for a person (the search)
// adds nothing and is not counted as work.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace job {

enum class Phase { IdentityBefore, CheckImage, Search, Login, FindSelect, Erase, LoadFile, Program, Verify, Exit,
                   IdentityAfter, kCount };

struct Overall {
  int percent = 0;                  // 0..100, never falls
  std::optional<int> eta_s;         // seconds left, once a rate is measured
  Phase phase = Phase::IdentityBefore;
  int phase_percent = 0;            // the running phase's own figure
};

class OverallProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // `image_bytes`: what is programmed (and read back). A phase left out
  // weighs nothing.
  OverallProgress(uint64_t image_bytes, bool identify_before, bool check_image, bool program, bool verify,
                  bool identify_after);

  // A phase begins (the ones before it count as done).
  Overall Begin(Phase phase, Clock::time_point now = Clock::now());
  // The running phase is at `percent` of its own.
  Overall Within(int percent, Clock::time_point now = Clock::now());
  // Everything done.
  Overall Finish(Clock::time_point now = Clock::now());

  // Expected seconds of a phase, for a 1 MB image at the line's rate.
  double weight(Phase phase) const { return weights_[static_cast<size_t>(phase)]; }

 private:
  Overall Make(Clock::time_point now);

  std::array<double, static_cast<size_t>(Phase::kCount)> weights_{};
  double total_ = 0;
  Phase phase_ = Phase::IdentityBefore;
  int phase_percent_ = 0;
  int shown_ = 0;
  // Working time: the search's wait is not work.
  Clock::duration worked_{};
  std::optional<Clock::time_point> since_;
};

}  // namespace job
