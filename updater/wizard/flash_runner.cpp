#include "updater/wizard/flash_runner.h"

namespace wizard {
namespace {

class SignalObserver : public flashseq::FlashObserver {
 public:
  explicit SignalObserver(FlashRunner* runner) : runner_(runner) {}
  void OnEvent(const flashseq::FlashEvent& event) override { emit runner_->flashEvent(event); }

 private:
  FlashRunner* runner_;
};

}  // namespace

FlashRunner::FlashRunner(QObject* parent) : QObject(parent) {
  qRegisterMetaType<flashseq::FlashEvent>();
  qRegisterMetaType<flashseq::FlashOutcome>();
}

FlashRunner::~FlashRunner() {
  if (thread_) thread_->wait();
}

void FlashRunner::Start(const flashseq::FlashCore& core, flashseq::FlashJob job) {
  if (thread_) thread_->wait();
  thread_.reset(QThread::create([this, &core, job = std::move(job)] {
    SignalObserver observer(this);
    const flashseq::FlashOutcome outcome = core.Run(job, observer);
    emit flashDone(outcome);
  }));
  thread_->start();
}

bool FlashRunner::running() const { return thread_ && thread_->isRunning(); }

}  // namespace wizard
