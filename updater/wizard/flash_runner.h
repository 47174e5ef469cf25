#pragma once
// Runs the flash sequence on a thread of its own and hands its events to the
// GUI thread as queued signals, in order; the GUI thread never waits for it.
#include <QObject>
#include <QThread>
#include <memory>

#include "updater/flash/flash_sequence.h"

Q_DECLARE_METATYPE(flashseq::FlashEvent)
Q_DECLARE_METATYPE(flashseq::FlashOutcome)

namespace wizard {

class FlashRunner : public QObject {
  Q_OBJECT
 public:
  explicit FlashRunner(QObject* parent = nullptr);
  // Joins a running sequence (only reached once it reported its end).
  ~FlashRunner() override;
  // Starts the sequence; `core` must outlive the run.
  void Start(const flashseq::FlashCore& core, flashseq::FlashJob job);
  bool running() const;

 signals:
  void flashEvent(const flashseq::FlashEvent& event);
  void flashDone(const flashseq::FlashOutcome& outcome);

 private:
  std::unique_ptr<QThread> thread_;
};

}  // namespace wizard
