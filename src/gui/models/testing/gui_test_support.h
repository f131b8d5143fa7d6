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
