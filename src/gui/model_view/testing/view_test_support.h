#pragma once

// Test support of the model view: the one QApplication of a test program on an X display with
// Mesa's software rasteriser. Without DISPLAY an Xvfb of the program's own is started (it picks
// a free display itself and is stopped at exit). Settings go to Qt's test locations, emptied at
// start, so that a test sees the defaults.
//
// Threads: the test's main thread. Fails: displayReason() says why no display could be had;
// tests then skip with it.

#include <string>

namespace orb::testing {

// Creates the application on first use; true when an X display is there.
bool ensureViewApplication();
const std::string& displayReason();
// Processes posted events until none is left (a few rounds, bounded).
void drainViewEvents();

}  // namespace orb::testing
