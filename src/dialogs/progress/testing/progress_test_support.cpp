/*
 * Lets a test defer a step to the event loop, or keep that loop turning until a condition holds.
 */
#include "dialogs/progress/testing/progress_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace orb::testing {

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
            // Asked once more, so a condition that came true since the loop's last test still
            // counts as met.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace orb::testing
