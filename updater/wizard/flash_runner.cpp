/*
 * Runs an update job on a thread of its own and passes its reports on as signals of the runner.
 * Questions take another way: they are called directly on the job's thread, which waits for the
 * answer. Start prepares the stop state before the thread exists, and the job's stages then decide
 * whether Stop still has an effect.
 */
#include "updater/wizard/flash_runner.h"

namespace wizard {

// Lives on the job thread's stack for one run. A question that was not set counts as a no.
class SignalFrontEnd : public job::JobFrontEnd {
 public:
  SignalFrontEnd(FlashRunner* runner, JobQuestions questions)
      : runner_(runner), questions_(std::move(questions)) {}

  void OnEvent(const flashseq::FlashEvent& event) override {
    emit runner_->flashEvent(event);
    if (const auto* failed = std::get_if<flashseq::StepFailed>(&event))
      if (questions_.show_failure) questions_.show_failure(failed->message);
  }
  void OnStage(job::Stage stage) override {
    // The flag is set before the signal goes out, so a slot that calls Stop on the flash stage
    // already finds it set.
    runner_->EnterStage(stage);
    emit runner_->stage(stage);
  }
  void OnIdentity(bool before, const forms::t_identity_result& read) override { emit runner_->identity(before, read); }
  void OnSearchAttempt(int number, int attempts, std::chrono::seconds left) override {
    emit runner_->searchAttempt(number, attempts, static_cast<int>(left.count()));
  }
  void OnOverall(const job::Overall& overall) override { emit runner_->overall(overall); }
  bool RetrySearch(const std::string& reason) override {
    return questions_.retry_search && questions_.retry_search(reason);
  }
  bool RetryLowBattery(int percent) override {
    return questions_.retry_low_battery && questions_.retry_low_battery(percent);
  }
  void OnNotice(const std::string& text) override { emit runner_->notice(text); }
  BatteryAnswer BatteryUnread(const std::string& reason) override {
    return questions_.battery_unread ? questions_.battery_unread(reason) : BatteryAnswer::kNo;
  }
  bool AllowVersionChange(const std::string& reason) override {
    return questions_.allow_version_change && questions_.allow_version_change(reason);
  }

 private:
  FlashRunner* runner_;
  JobQuestions questions_;
};

FlashRunner::FlashRunner(QObject* parent) : QObject(parent) {
  // Signals cross from the job's thread to receivers on another one, and queued delivery needs
  // these types registered.
  qRegisterMetaType<flashseq::FlashEvent>();
  qRegisterMetaType<forms::t_identity_result>();
  qRegisterMetaType<job::Overall>();
  qRegisterMetaType<job::JobResult>();
  qRegisterMetaType<job::Stage>();
  qRegisterMetaType<std::string>();
}

FlashRunner::~FlashRunner() {
  Stop();
  // The thread uses this object, so destruction blocks until the job has ended, through a whole
  // flash if need be.
  if (thread_) thread_->wait();
}

void FlashRunner::Start(const flashseq::FlashCore& core, job::UpdateRequest request, JobQuestions questions) {
  if (thread_) thread_->wait();
  {
    std::lock_guard lock(mu_);
    // A stop once requested cannot be taken back, so each run gets a fresh source, and its token
    // is taken after this.
    stop_ = std::stop_source();
    flashing_ = false;
  }
  request.stop = stop_.get_token();
  // `core` is held by reference and must outlive the run; request and questions are moved in.
  thread_.reset(QThread::create([this, &core, request = std::move(request), questions = std::move(questions)] {
    SignalFrontEnd front_end(this, questions);
    job::UpdateJob update(core.entry_points(), request);
    emit jobDone(update.Run(front_end));
  }));
  thread_->start();
}

void FlashRunner::EnterStage(job::Stage stage) {
  std::lock_guard lock(mu_);
  if (stage >= job::Stage::Flash) flashing_ = true;
}

void FlashRunner::Stop() {
  // A half-written device is worse than a wait: the flash runs to its end.
  std::lock_guard lock(mu_);
  // Under the same lock as EnterStage, so no flash can be marked as begun between the test and the
  // request.
  if (!flashing_) stop_.request_stop();
}

bool FlashRunner::running() const { return thread_ && thread_->isRunning(); }

}  // namespace wizard
