#include "dialogs/processing/testing/dialog_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void startDialogsApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int argc = 1;
    static char name[] = "dialogs_processing_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

DialogSettings::DialogSettings() {
    startDialogsApplication();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The names first: the store cleared is the one they name.
    QCoreApplication::setOrganizationName("ProcessingDialogsTest");
    QCoreApplication::setApplicationName("ProcessingDialogsTest");
    useScratchSettings();
}

DialogSettings::~DialogSettings() {
    QSettings().clear();
}

void onNextModal(const QString& objectName, std::function<void(QDialog*)> act) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, objectName, act, started] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible() && dialog->objectName() == objectName) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (started->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

WarningCatcher::WarningCatcher() : timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible() &&
            (box->objectName() == "warningBox" || box->objectName() == "informationBox")) {
            texts << box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    timer_->start(5);
}

WarningCatcher::~WarningCatcher() = default;

namespace {

void clickStandardButton(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (box && box->button(which)) {
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    }
}

}  // namespace

void clickOk(QWidget* dialog) {
    clickStandardButton(dialog, QDialogButtonBox::Ok);
}

void clickCancel(QWidget* dialog) {
    clickStandardButton(dialog, QDialogButtonBox::Cancel);
}

}  // namespace orb::testing
