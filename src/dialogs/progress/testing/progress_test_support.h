#pragma once

// Test support of the progress dialogs and widgets: waiting while the event loop runs. The test
// program's application (ensureApplication, ApplicationFirst) is
// gui/models/testing/gui_test_support.h's, which this header brings in. What a person does in the
// modal dialogs and message boxes is dialog_steps.h.

#include <functional>

#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

// Runs `step` from the event loop (a timer event: posted events that arrive while it runs are
// still delivered by the loops it runs, which a step run as a posted event would hold back).
void runSoon(std::function<void()> step);
// Runs the event loop until `done` holds or `timeoutMs` passed; gives done(). The limit only
// ends a wait for what never comes: a busy machine may bring it many seconds late.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

}  // namespace orb::testing
