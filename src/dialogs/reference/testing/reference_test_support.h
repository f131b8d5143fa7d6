#pragma once

// Test support of the reference dialogs: the one QApplication of the test program (Qt's
// offscreen platform unless one is set), settings in a scratch folder, and acting on the next
// modal dialog or message box as a person would.

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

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

// Once a modal widget is up (checked every 10 ms, for at most 5 s), runs `step` on it; `seen`,
// when given, is set when it ran.
void onNextModal(std::function<void(QWidget* modal)> step, bool* seen = nullptr);
// Once a message box is up, keeps its text in `text` (when given) and clicks `button`.
void answerNextMessage(QMessageBox::StandardButton button, QString* text = nullptr);

}  // namespace orb::testing
