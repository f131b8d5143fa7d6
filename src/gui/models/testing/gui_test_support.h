#pragma once

// Test support of the view models, and of every interface test program above them: the one
// QApplication of a test program (offscreen platform when none is set) and running the interface
// thread's event loop until queued calls and zero-delay timers have run. The panes, views,
// dialogs, commands, the monitor and the program's window tests start their application and
// drain their events through these.
//
// Threads: the test's main thread.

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
