#pragma once

// Test support of the progress dialogs and widgets: the one QApplication of a test program (Qt's
// offscreen platform unless one is set), waiting while the event loop runs, and answering the
// next modal message box as a person would.

#include <QMessageBox>
#include <QString>

#include <functional>

namespace orb::testing {

void ensureProgressApplication();
// Runs `step` from the event loop (a timer event: posted events that arrive while it runs are
// still delivered by the loops it runs, which a step run as a posted event would hold back).
void runSoon(std::function<void()> step);
// Runs the event loop until `done` holds or `timeoutMs` passed; gives done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Once a message box is up (checked every 20 ms, for at most 5 s), clicks its `button`; `text`,
// when given, receives the box's text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

}  // namespace orb::testing
