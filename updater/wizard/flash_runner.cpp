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
  qRegisterMetaType<flashseq::PreflightResult>();
}

FlashRunner::~FlashRunner() {
  Stop();
  if (thread_) thread_->wait();
}

void FlashRunner::Run(std::function<void(std::stop_token)> work) {
  if (thread_) thread_->wait();
  stop_ = std::stop_source();
  thread_.reset(QThread::create([work = std::move(work), stop = stop_.get_token()] { work(stop); }));
  thread_->start();
}

void FlashRunner::StartCheck(const flashseq::FlashCore& core, std::string module_ini, std::string hex_path,
                             std::string shown_name) {
  Run([this, &core, ini = std::move(module_ini), hex = std::move(hex_path),
       shown = std::move(shown_name)](std::stop_token stop) {
    emit imageChecked(core.CheckImage(ini, hex, std::move(stop), shown));
  });
}

void FlashRunner::Start(const flashseq::FlashCore& core, flashseq::FlashJob job) {
  Run([this, &core, job = std::move(job)](std::stop_token stop) mutable {
    job.stop = std::move(stop);
    SignalObserver observer(this);
    emit flashDone(core.Run(job, observer));
  });
}

void FlashRunner::Stop() { stop_.request_stop(); }

bool FlashRunner::running() const { return thread_ && thread_->isRunning(); }

}  // namespace wizard
