// The monitor program: a control client of the network processing server that lists and steers
// its batches and nodes. Start-up in a fixed order: crash reporting, the UTF-8 codec, the
// application and its translations, then the window and the event loop.

#include <QApplication>
#include <QLocale>
#include <QSettings>

#include <clocale>
#include <memory>

#include "app/crash_reporting.h"
#include "app/utf8_codec.h"
#include "foundation/utf8.h"
#include "monitor/main_window.h"

namespace orb {
namespace {

// The whole program: start-up, the window, the event loop; the loop's exit code.
int runMonitor(int argc, char** argv) {
    struct CrashLog {
        CrashLog() { initCrashLog(); }
        ~CrashLog() { shutdownCrashReporting(); }
    } crashLog;
    auto codec = std::make_unique<QtUtf8Codec>();
    utf8::setCodec(codec.get());
    int exitCode = 0;
    {
        MonitorApplication application(argc, argv, true);
        setCrashVendor("Kestrin");
        setCrashProduct("Monitor");
        setCrashVersion(0, 1, 0, 2834);
        setCrashServerUrl("");  // the deployment sets the endpoint; none by default
        // The reporter is found beside /proc/self/exe, so the program path is not needed.
        (void)setupCrashReporting();
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");
        {
            QSettings settings;
            const QString language =
                settings.value(QStringLiteral("main/language"), QStringLiteral("en")).toString();
            if (!language.isEmpty()) {
                application.loadTranslations(language);
            }
        }
        auto window = std::make_unique<MonitorMainWindow>();
        window->show();
        exitCode = QApplication::exec();
        window.reset();
    }
    utf8::setCodec(nullptr);
    return exitCode;
}

}  // namespace
}  // namespace orb

int main(int argc, char** argv) {
    return orb::runMonitor(argc, argv);
}
