// orbisculp: start-up in a fixed order, then one run mode (run_modes.h).

#include <clocale>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>

#include "app/application.h"
#include "app/command_line.h"
#include "app/console_sink.h"
#include "app/crash_reporting.h"
#include "app/data_folders.h"
#include "app/registrations.h"
#include "app/run_modes.h"
#include "app/utf8_codec.h"
#include "app/version.h"
#include "foundation/log.h"
#include "scripting/host/py_interpreter.h"

#include "gui/models/scene.h"

namespace {

// Shuts crash reporting down as the very last step of main, also when an exception leaves it.
struct CrashReportingScope {
    CrashReportingScope() {
        orb::initCrashLog();
        orb::installCrashLogCopies(true);
    }
    ~CrashReportingScope() {
        orb::installCrashLogCopies(false);
        orb::shutdownCrashReporting();
    }
};

// Before the log's console sink is installed (usage, version): straight to the stream.
void writeRaw(std::FILE* stream, const std::string& text) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
}

std::string utf8Of(const QString& text) {
    return text.toUtf8().toStdString();
}

// Crash reporting, the locale, Python's home and the data folders; then the mode.
int startAndRun(const orb::CommandLineOptions& options) {
    using namespace orb;
    setCrashVendor(kOrganizationName);
    setCrashProduct(kApplicationName);
    setCrashVersion(kProgramVersion.major, kProgramVersion.minor, kProgramVersion.patch,
                    kProgramVersion.build);
    setCrashServerUrl(utf8Of(QSettings().value("crash/server_url").toString()).c_str());
    if (!setupCrashReporting()) {
        logErr() << "Crash reports are not kept: the crash folder cannot be used" << std::endl;
    }
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    // The one Scene of the process, in every mode: the scripting host and the interface read the
    // current document from it. Unpublished before it goes.
    const std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    struct Unpublish {
        ~Unpublish() { Scene::setInstance(nullptr); }
    } unpublish;
    // The interpreter's home is the "python" folder beside the executable when there is one;
    // otherwise the installed Python's own.
    const QString pythonHome = QCoreApplication::applicationDirPath() + "/python/";
    if (QDir(pythonHome).exists()) {
        PyInterpreter::instance().setPythonHome(utf8Of(pythonHome));
    }
    PyInterpreter::instance().setProgramName(utf8Of(QCoreApplication::applicationFilePath()));
    loadGeoids();
    loadCoordinateSystems();
    registerProcessingLibraries();
    if (options.server) {
        return runServer(options);
    }
    if (options.node) {
        return runNode(options);
    }
    if (options.script) {
        return runScript(options);
    }
    return runGui(options);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orb;
    CrashReportingScope crash;
    QtUtf8Codec codec;
    utf8::setCodec(&codec);
    CommandLineOptions options;
    const ParseResult parsed = parseArguments(options, argc, argv);
    if (parsed.outcome == ParseResult::Help) {
        writeRaw(stdout, usageText());
        return 0;
    }
    if (parsed.outcome == ParseResult::Error) {
        writeRaw(stderr, parsed.message + "\n" + usageText());
        return 2;
    }
    if (options.dumpVersion) {
        writeRaw(stdout, shortVersionText() + "\n");
        return 0;
    }
    (void)installLogSink(std::make_shared<ConsoleSink>());
    int status = 1;
    try {
        const bool interface = !options.server && !options.node && !options.script;
        if (interface && !displayAvailable()) {
            logErr() << "Can't start the interface: no display (set DISPLAY, or run with "
                        "--script, --server or --node; see --help)"
                     << std::endl;
            status = 1;
        } else if (interface) {
            Application app(argc, argv);
            // Qt has taken its own options out: what is left must read as the first pass did.
            CommandLineOptions again = options;
            std::vector<std::string> arguments;
            for (const QString& a : QCoreApplication::arguments()) {
                arguments.push_back(utf8Of(a));
            }
            const ParseResult second = parseArguments(again, arguments);
            if (second.outcome == ParseResult::Error) {
                logErr() << second.message << "\n" << usageText() << std::flush;
                status = 2;
            } else {
                status = startAndRun(again);
            }
        } else {
            CoreApplication app(argc, argv);
            status = startAndRun(options);
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        status = 1;
    }
    (void)installLogSink(nullptr);
    utf8::setCodec(nullptr);
    return status;
}
