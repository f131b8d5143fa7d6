#pragma once

// Test support of the progress dialogs and widgets: the one QApplication of a test program (Qt's
// offscreen platform unless one is set), waiting while the event loop runs, and answering the
// next modal message box as a person would.

#include <QMessageBox>
#include <QString>

#include <functional>

namespace orb::testing {

void ensureProgressApplication();
// Runs the event loop until `done` holds or `timeoutMs` passed; gives done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Once a message box is up (checked every 20 ms, for at most 5 s), clicks its `button`; `text`,
// when given, receives the box's text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

}  // namespace orb::testing
