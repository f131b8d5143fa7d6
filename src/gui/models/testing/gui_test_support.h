#pragma once

// Test support of the view models, and of every interface test program above them: the one
// QApplication of a test program (offscreen platform when none is set), running the interface
// thread's event loop until queued calls and zero-delay timers have run, and the pointer moved
// over a widget with no button held. The panes, views, dialogs, commands, the monitor and the
// program's window tests start their application and drain their events through these.
//
// Threads: the test's main thread.

#include <QPoint>

class QWidget;

namespace orb::testing {

// Creates the process's QApplication on first use, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names one, its argv[0] the test program's own (Qt's default application name),
// and points the settings at the process's scratch folder (useScratchSettings of
// settings/testing/scratch_settings.h), so that no interface test reads or writes the user's.
// Never destroyed, as widgets and settings of static lifetime may outlive any exit order. Later
// calls, or a call when the process has an application already, do nothing.
void ensureApplication();
// Processes posted events and zero-delay timers until none is left (a few rounds, bounded).
void drainEvents();
// Moves the pointer over `widget` to `at` (the widget's coordinates) with no button held: the move
// event, as the window system gives it, has reached the widget when this returns. Where no button
// is held QTest::mouseMove moves the display's pointer instead, whose move event comes, if at
// all, from the display server some time later: none for a move onto the point the pointer is at
// already, and moves may be merged, so a test waiting for one may wait for ever and one that
// does not may get it in the middle of a later drag. QCursor::pos() is left as it was.
void movePointer(QWidget& widget, QPoint at);
// A first member (or base) of a fixture that makes sure of the application before the widgets
// among the members after it are built.
struct ApplicationFirst {
    ApplicationFirst() { ensureApplication(); }
};

}  // namespace orb::testing

#include <QAbstractItemModelTester>
#include <QStringList>

#include <memory>

namespace orb::testing {

// Runs Qt's QAbstractItemModelTester over a model for the checker's lifetime and collects the
// failures it reports (failures() empty when the model kept every rule).
class ModelChecker {
  public:
    explicit ModelChecker(QAbstractItemModel* model);
    ~ModelChecker();
    QStringList failures() const;

  private:
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

}  // namespace orb::testing
