#include "dialogs/reference/testing/reference_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <memory>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void ensureReferenceApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static int argc = 1;
    static char name[] = "dialogs_reference_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

ScopedReferenceSettings::ScopedReferenceSettings() {
    ensureReferenceApplication();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    useScratchSettings();
}

ScopedReferenceSettings::~ScopedReferenceSettings() {
    QSettings().clear();
}

void onNextModal(std::function<void(QWidget*)> step, bool* seen) {
    auto tries = std::make_shared<int>(0);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, step = std::move(step), seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            if (seen != nullptr) {
                *seen = true;
            }
            step(modal);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void answerNextMessage(QMessageBox::StandardButton button, QString* text) {
    auto tries = std::make_shared<int>(0);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->button(button) != nullptr) {
            timer->stop();
            timer->deleteLater();
            if (text != nullptr) {
                *text = box->text();
            }
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace orb::testing
