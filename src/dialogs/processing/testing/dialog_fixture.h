#pragma once

// Test support of the processing dialogs: the one QApplication of the test program (offscreen
// platform unless one is set), application settings in a scratch folder, and drivers for the
// modal loops a person would answer: the next dialog of a given object name, and every warning
// box and information box (recorded, then closed with OK).

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "foundation/testing/test_scratch_directory.h"

class QDialog;
class QTimer;
class QWidget;

namespace orb::testing {

// Creates the process's QApplication on first use.
void startDialogsApplication();

// QSettings() of the test reads and writes an INI store in the process's scratch settings folder,
// cleared when made and when destroyed; dir() is a fresh folder of the test's own for its files.
class DialogSettings {
  public:
    DialogSettings();
    ~DialogSettings();
    DialogSettings(const DialogSettings&) = delete;
    DialogSettings& operator=(const DialogSettings&) = delete;
    const ScratchDirectory& dir() const { return dir_; }

  private:
    ScratchDirectory dir_;
};

// Runs `act` once on the first visible dialog named `objectName` that is the active modal
// widget (polled every few milliseconds from the event loop); stops after 10 s without one.
void onNextModal(const QString& objectName, std::function<void(QDialog*)> act);

// Closes every warning and information box of the dialogs while it lives and records their
// texts.
class WarningCatcher {
  public:
    WarningCatcher();
    ~WarningCatcher();
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;
    QStringList texts;

  private:
    std::unique_ptr<QTimer> timer_;
};

// Clicks the OK or Cancel button of the dialog's "buttonBox".
void clickOk(QWidget* dialog);
void clickCancel(QWidget* dialog);

}  // namespace orb::testing
