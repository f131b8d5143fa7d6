#pragma once

// Test support: the test program's application with its settings in a scratch folder, pressing a
// dialog's OK or Cancel as a person does, answering the warning boxes a refused OK shows, and
// acting on a modal dialog that a seam runs with exec().

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

// The one QApplication of the test program (the offscreen platform unless one is set), its
// settings in the process's scratch folder, never the user's.
inline void ensureDialogApplication() {
    if (QApplication::instance()) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "dialogs_import_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    useScratchSettings();
}

// Clicks the button of the dialog's button box.
inline void clickButton(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    QPushButton* button = box ? box->button(which) : nullptr;
    if (button) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// While alive, answers every warning box with OK and records its texts.
class WarningCatcher {
  public:
    WarningCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                titles.append(box->windowTitle());
                box->accept();
            }
        });
        timer_.start();
    }
    QStringList texts;
    QStringList titles;

  private:
    QTimer timer_;
};

// Runs `act` on the next modal dialog of type D once it is the active modal widget.
template <class D>
void whenShown(std::function<void(D&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

}  // namespace orb::testing
