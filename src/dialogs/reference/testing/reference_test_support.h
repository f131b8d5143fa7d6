#pragma once

// Test support of the reference dialogs: the one QApplication of the test program (Qt's
// offscreen platform unless one is set) and settings in a scratch folder. What a person does in
// the dialogs is dialogs/progress/testing/dialog_steps.h.

#include <QString>
#include <QTemporaryDir>

namespace orb::testing {

void ensureReferenceApplication();

// INI settings in the process's scratch settings folder, cleared on entry and on exit; path() is
// a fresh temporary folder of the scope's own for the test's files.
class ScopedReferenceSettings {
  public:
    ScopedReferenceSettings();
    ~ScopedReferenceSettings();
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

}  // namespace orb::testing
