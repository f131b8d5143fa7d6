#pragma once

// Test support of the model view: the test program's application (ensureApplication of
// gui/models/testing/gui_test_support.h, which this header brings in with drainEvents) on an X
// display with Mesa's software rasteriser. Without DISPLAY an Xvfb of the program's own is
// started (it picks a free display itself and is stopped at exit). Settings go to Qt's test
// locations, emptied at start, so that a test sees the defaults.
//
// Threads: the test's main thread. Fails: displayReason() says why no display could be had;
// tests then skip with it.

#include <string>

#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

// Creates the application on first use; true when an X display is there.
bool ensureViewApplication();
const std::string& displayReason();

}  // namespace orb::testing
