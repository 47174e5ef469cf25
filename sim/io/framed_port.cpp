/*
 * Batches written characters: Write appends them to held_, and a worker thread running Deliver
 * passes them to the inner port. The mutex guards held_ and stop_, and one condition variable
 * wakes both the worker and a waiting Drain.
 */
#include "sim/io/framed_port.h"

namespace ksim {

// thread_ is declared last, so all other members exist before Deliver starts using them.
FramedPort::FramedPort(plat::SerialPort& inner, uint32_t frame_ms)
    : ForwardingPort(inner), frame_(std::chrono::milliseconds(frame_ms)), thread_(&FramedPort::Deliver, this) {}

FramedPort::~FramedPort() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int FramedPort::Write(const uint8_t* data, size_t size) {
  {
    std::lock_guard lock(mu_);
    held_.insert(held_.end(), data, data + size);
  }
  cv_.notify_all();
  return static_cast<int>(size);
}

int FramedPort::BytesPendingOut() {
  size_t held;
  {
    std::lock_guard lock(mu_);
    held = held_.size();
  }
  const int inner = inner_.BytesPendingOut();
  return static_cast<int>(held) + (inner > 0 ? inner : 0);
}

bool FramedPort::Drain() {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return held_.empty() || stop_; });
  }
  return inner_.Drain();
}

void FramedPort::Deliver() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !held_.empty(); });
    if (stop_) return;
    // The next tick of the adapter's timer, unless a full packet waits.
    const auto ticks = (Clock::now() - start_) / frame_ + 1;
    // With 16 ms frames and 35 ms elapsed, ticks is 3 and the wait ends at 48 ms.
    const Clock::time_point tick = start_ + ticks * frame_;
    cv_.wait_until(lock, tick, [this] { return stop_ || held_.size() >= kPacketChars; });
    if (stop_) return;
    std::vector<uint8_t> frame;
    frame.swap(held_);
    // Unlocked during the inner write, so Write can keep queueing.
    lock.unlock();
    inner_.Write(frame.data(), frame.size());
    lock.lock();
    cv_.notify_all();  // a Drain waits for this
  }
}

}  // namespace ksim
