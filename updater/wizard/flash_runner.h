#pragma once
// Runs the work that waits for the download manager on a thread of its own:
// the image check before the device is touched, and the flash sequence. Its
// events reach the GUI thread as queued signals, in order; the GUI thread
// never waits for the library, so a box the library shows meanwhile is
// answered at once.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <stop_token>

#include "updater/flash/flash_sequence.h"

Q_DECLARE_METATYPE(flashseq::FlashEvent)
Q_DECLARE_METATYPE(flashseq::FlashOutcome)
Q_DECLARE_METATYPE(flashseq::PreflightResult)

namespace wizard {

class FlashRunner : public QObject {
  Q_OBJECT
 public:
  explicit FlashRunner(QObject* parent = nullptr);
  // Stops a running wait and joins the thread.
  ~FlashRunner() override;
  // Checks the image; `core` must outlive the run.
  void StartCheck(const flashseq::FlashCore& core, std::string module_ini, std::string hex_path,
                  std::string shown_name);
  // Starts the sequence; `core` must outlive the run.
  void Start(const flashseq::FlashCore& core, flashseq::FlashJob job);
  // Ends the running wait on the library at once; its step fails.
  void Stop();
  bool running() const;

 signals:
  void imageChecked(const flashseq::PreflightResult& result);
  void flashEvent(const flashseq::FlashEvent& event);
  void flashDone(const flashseq::FlashOutcome& outcome);

 private:
  void Run(std::function<void(std::stop_token)> work);

  std::unique_ptr<QThread> thread_;
  std::stop_source stop_;
};

}  // namespace wizard
