#include "gui/models/testing/gui_test_support.h"

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

#include <cerrno>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt keeps references to argc and argv for the application's life.
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    useScratchSettings();
}

void drainEvents() {
    // Zero-delay timers fire on the next pass of the loop; a slot may start another one.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void movePointer(QWidget& widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    // Spontaneous, as a move of the window system and QTest's moves with a button held are.
    QSpontaneKeyEvent::setSpontaneous(&move);
    (void)QCoreApplication::instance()->notify(&widget, &move);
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
