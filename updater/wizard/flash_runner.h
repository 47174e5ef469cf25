#pragma once
// Runs the update job on a thread of its own. Its events reach the GUI
// thread as queued signals, in order; the GUI thread never waits for the
// library or the port. The job's questions and the failed steps' boxes are
// asked from the job's thread (the dialog host shows them on the GUI thread
// and lets only the asking thread wait).
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "updater/flash/flash_sequence.h"
#include "updater/job/update_job.h"

Q_DECLARE_METATYPE(flashseq::FlashEvent)
Q_DECLARE_METATYPE(forms::t_identity_result)
Q_DECLARE_METATYPE(job::Overall)
Q_DECLARE_METATYPE(job::JobResult)
Q_DECLARE_METATYPE(job::Stage)

namespace wizard {

// The job's questions, answered on the job's thread.
struct JobQuestions {
  std::function<bool(const std::string& reason)> retry_search;
  std::function<bool(int percent)> retry_low_battery;
  // No battery reading before the flash: read again, go on, or end.
  std::function<job::JobFrontEnd::BatteryAnswer(const std::string& reason)> battery_unread;
  // A downgrade or reinstall: go on anyway?
  std::function<bool(const std::string& reason)> allow_version_change;
  // A failed step's box.
  std::function<void(const std::string& text)> show_failure;
};

class FlashRunner : public QObject {
  Q_OBJECT
 public:
  explicit FlashRunner(QObject* parent = nullptr);
  // Stops a running job before its flash and joins the thread.
  ~FlashRunner() override;
  // Starts the job; `core` must outlive the run.
  void Start(const flashseq::FlashCore& core, job::UpdateRequest request, JobQuestions questions);
  // Ends the job before its flash (the device untouched); a flash under way
  // runs to its end.
  void Stop();
  bool running() const;

 signals:
  void stage(job::Stage stage);
  void identity(bool before, const forms::t_identity_result& read);
  void notice(const std::string& text);
  void searchAttempt(int number, int attempts, int seconds_left);
  void overall(const job::Overall& overall);
  void flashEvent(const flashseq::FlashEvent& event);
  void jobDone(const job::JobResult& result);

 private:
  std::unique_ptr<QThread> thread_;
  friend class SignalFrontEnd;
  // Entering the flash and a stop exclude each other: a stop either comes
  // before the flash (which then never starts) or is not made.
  void EnterStage(job::Stage stage);
  std::mutex mu_;
  std::stop_source stop_;
  bool flashing_ = false;
};

}  // namespace wizard
