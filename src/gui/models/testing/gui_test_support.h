#pragma once

// Test support of the view models: the one QApplication of a test program (offscreen platform
// when none is set) and running the interface thread's event loop until queued calls and
// zero-delay timers have run.

namespace orb::testing {

// Creates the process's QApplication on first use; later calls do nothing.
void ensureApplication();
// Processes posted events and zero-delay timers until none is left (a few rounds, bounded).
void drainEvents();

}  // namespace orb::testing
