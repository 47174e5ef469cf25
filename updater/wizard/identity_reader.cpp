/*
 * Runs one identity read at a time on a worker thread, which emits the result itself.
 */
#include "updater/wizard/identity_reader.h"

namespace wizard {

IdentityReader::IdentityReader(QObject* parent) : QObject(parent) { qRegisterMetaType<forms::t_identity_result>(); }

IdentityReader::~IdentityReader() {
  if (thread_) thread_->wait();
}

void IdentityReader::Start(const plat::PortName& port, int wait_ms) {
  // reset() destroys the old QThread, which must have ended, so this blocks until the earlier read
  // is over.
  if (thread_) thread_->wait();
  thread_.reset(QThread::create([this, name = port.text(), wait_ms] {
    emit identityRead(wait_ms > 0 ? forms::WaitForDeviceIdentity(name, wait_ms) : forms::ReadDeviceIdentity(name));
  }));
  thread_->start();
}

bool IdentityReader::running() const { return thread_ && thread_->isRunning(); }

}  // namespace wizard
