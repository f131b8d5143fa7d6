#include "dialogs/progress/testing/progress_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace orb::testing {

void ensureProgressApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static int argc = 1;
    static char name[] = "dialogs_progress_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void runSoon(std::function<void()> step) {
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [timer, step = std::move(step)] {
        timer->deleteLater();
        step();
    });
    timer->start(1);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void answerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
    auto tries = std::make_shared<int>(0);
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->button(button) != nullptr) {
            timer->stop();
            timer->deleteLater();
            if (text != nullptr) {
                *text = box->text();
            }
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        } else if (++*tries > 250) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace orb::testing
