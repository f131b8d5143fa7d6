#pragma once

// Test support of the progress dialogs and widgets: the one QApplication of a test program (Qt's
// offscreen platform unless one is set) and waiting while the event loop runs. What a person does
// in the modal dialogs and message boxes is dialog_steps.h.

#include <functional>

namespace orb::testing {

void ensureProgressApplication();
// Runs `step` from the event loop (a timer event: posted events that arrive while it runs are
// still delivered by the loops it runs, which a step run as a posted event would hold back).
void runSoon(std::function<void()> step);
// Runs the event loop until `done` holds or `timeoutMs` passed; gives done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace orb::testing
