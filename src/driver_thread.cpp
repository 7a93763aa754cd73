#include "driver_thread.h"

DriverThread::DriverThread() : thread_([this] { serve(); }) {}

DriverThread::~DriverThread() {
  {
    const std::lock_guard lock{mutex_};
    stopping_ = true;
  }
  changed_.notify_all();
  // A thread stuck in a given-up call cannot be joined; the run ends the
  // process before this point in that case (see idle()).
  if (idle()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool DriverThread::idle() const {
  const std::lock_guard lock{mutex_};
  return !busy_ && queue_.empty();
}

void DriverThread::serve() {
  std::unique_lock lock{mutex_};
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // Stopping, with nothing left to run.
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
