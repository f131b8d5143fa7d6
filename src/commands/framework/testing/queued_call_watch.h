#pragma once

// For one test's scope, the watch told of each call queued to the interface thread
// (setQueuedCallWatch), the earlier one restored after it.

#include <utility>

#include "commands/framework/interface_thread_call.h"

namespace orb::testing {

class ScopedQueuedCallWatch {
  public:
    explicit ScopedQueuedCallWatch(QueuedCallWatch watch)
        : previous_(setQueuedCallWatch(std::move(watch))) {}
    ScopedQueuedCallWatch(const ScopedQueuedCallWatch&) = delete;
    ScopedQueuedCallWatch& operator=(const ScopedQueuedCallWatch&) = delete;
    ~ScopedQueuedCallWatch() { (void)setQueuedCallWatch(std::move(previous_)); }

  private:
    QueuedCallWatch previous_;
};

}  // namespace orb::testing
