#pragma once

// Test support: what a person does in the program's own dialogs while a command runs them
// modally. WhenShown acts on a dialog once it is the active modal window (checked every 10 ms
// while the caller's event loops run), met by its object name or, given OfClass, by its class (a
// dialog so met that `act` leaves open fails the test and is cancelled, so the test goes on).
// Each dialog is acted on once by a watcher, however long it lives, and a dialog made later at
// the same address is a new one. DialogBoxes answers the message boxes a dialog opens itself.
// press, click and typeInto are the clicks and keys on the dialog's widgets; clickToolbar, a
// pane's toolbar button.
//
// Threads: the test's main thread. Fails: through gtest (ASSERT_* in the steps, so a missing
// widget ends the step, not the test program).

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QToolBar;
class QWidget;

namespace orb::testing {

// The class of the dialogs a WhenShown meets (QObject::inherits).
struct OfClass {
    const char* name;
};

// Runs `act` on each modal dialog met; `seen` counts them.
class WhenShown {
  public:
    WhenShown(const char* objectName, std::function<void(QDialog&)> act);
    WhenShown(OfClass dialogClass, std::function<void(QDialog&)> act);
    int seen = 0;

  private:
    void check();
    QString name_;
    bool byClass_;
    std::function<void(QDialog&)> act_;
    std::vector<QPointer<QDialog>> met_;
    QTimer timer_;
};

// Answers every message box a dialog opens itself (not through the window) with OK and keeps its
// text.
class DialogBoxes {
  public:
    DialogBoxes();
    // The texts kept since the last call.
    std::vector<std::string> take();

  private:
    std::vector<std::string> texts_;
    QTimer timer_;
};

// Clicks the button of the dialog's button box (the one named "buttonBox" where there is one).
void press(QDialog& dialog, QDialogButtonBox::StandardButton which);
// Clicks the enabled, visible button of that object name: a push or tool button in its middle,
// any other on its left end, where a radio button's circle or a check box's square is (a button
// stretched over a wide cell takes clicks only on its mark and its text).
void click(QWidget& parent, const char* name);
// Replaces the text of the line edit of that object name as a person does: all selected, then
// typed over.
void typeInto(QWidget& parent, const char* name, const QString& text);
// Clicks the enabled button of `action` on the toolbar, then lets the events it posted run.
void clickToolbar(QToolBar& bar, QAction* action);

}  // namespace orb::testing
