#include "gui/models/testing/gui_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdlib>

namespace orb::testing {

void ensureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int argc = 1;
    static char name[] = "gui_models_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void drainEvents() {
    // Zero-delay timers fire on the next pass of the loop; a slot may start another one.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace orb::testing

#include <QMutex>
#include <QMutexLocker>

namespace orb::testing {

namespace {

QMutex failuresMutex;
QStringList collected;
QtMessageHandler previousHandler = nullptr;

void collectFailures(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("FAIL"))) {
        QMutexLocker lock(&failuresMutex);
        collected << message;
        return;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

}  // namespace

ModelChecker::ModelChecker(QAbstractItemModel* model) {
    {
        QMutexLocker lock(&failuresMutex);
        collected.clear();
    }
    previousHandler = qInstallMessageHandler(collectFailures);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning);
}

ModelChecker::~ModelChecker() {
    tester_.reset();
    qInstallMessageHandler(previousHandler);
}

QStringList ModelChecker::failures() const {
    QMutexLocker lock(&failuresMutex);
    return collected;
}

}  // namespace orb::testing
