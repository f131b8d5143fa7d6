// The monitor program: a control client of the network processing server that lists and steers
// its batches and nodes. Start-up in a fixed order: crash reporting, the UTF-8 codec, the
// application and its translations, then the window and the event loop.
//
// It has no options of its own but -h and --help, which print its usage and end with 0 before
// anything else starts (no display is needed for them); Qt's own options (-platform, -style ...)
// reach Qt. Any other argument that looks like an option is refused on standard error with the
// usage, exit code 2, before a window opens.

#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "app/crash_reporting.h"
#include "app/utf8_codec.h"
#include "foundation/utf8.h"
#include "monitor/main_window.h"
#include "settings/application_settings.h"

namespace orb {
namespace {

constexpr const char* kUsage =
    "Usage: monitor [Qt options]\n"
    "The network processing monitor: a control client of a processing server (orbisculp\n"
    "--server) that lists its batches and nodes and steers them (pause, resume, abort,\n"
    "priorities). The server's address is entered in the window and remembered.\n"
    "  Options:\n"
    "       -h, --help                  print this text and end\n"
    "  Environment:\n"
    "       ORB_NETWORK_SECRET_FILE     file holding the network secret the server proves\n"
    "       ORB_NETWORK_SECRET          the secret itself, when no file is named\n"
    "  Qt's own options apply, for example -platform offscreen or -style fusion.\n";

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return true;
        }
    }
    return false;
}

// The first argument Qt left that looks like an option; empty when none.
QString unrecognizedOption() {
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1Char('-'))) {
            return args[i];
        }
    }
    return {};
}

// Before any log sink exists (usage, refusals): straight to the stream.
void writeText(std::FILE* stream, const std::string& text) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
}

// The whole program: start-up, the window, the event loop; the loop's exit code.
int runMonitor(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        writeText(stdout, kUsage);
        return 0;
    }
    struct CrashLog {
        CrashLog() { initCrashLog(); }
        ~CrashLog() { shutdownCrashReporting(); }
    } crashLog;
    auto codec = std::make_unique<QtUtf8Codec>();
    utf8::setCodec(codec.get());
    int exitCode = 0;
    {
        MonitorApplication application(argc, argv, true);
        if (const QString unknown = unrecognizedOption(); !unknown.isEmpty()) {
            writeText(stderr, "Unrecognized parameter: " + unknown.toLocal8Bit().toStdString() +
                                  "\n" + kUsage);
            utf8::setCodec(nullptr);
            return 2;
        }
        setCrashVendor("Kestrin");
        setCrashProduct("Monitor");
        setCrashVersion(0, 1, 0, 2834);
        setCrashServerUrl("");  // the deployment sets the endpoint; none by default
        // The reporter is found beside /proc/self/exe, so the program path is not needed.
        (void)setupCrashReporting();
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");
        const QString language = setting::kLanguage.value();
        if (!language.isEmpty()) {
            application.loadTranslations(language);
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
