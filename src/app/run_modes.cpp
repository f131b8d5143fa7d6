#include "app/run_modes.h"

#include <signal.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSettings>

#include <cstdlib>
#include <memory>

#include "app/console_sink.h"
#include "app/interface_mode.h"
#include "app/interpreter_runner.h"
#include "app/registrations.h"
#include "app/version.h"
#include "commands/processing/processing_settings.h"
#include "foundation/log.h"
#include "foundation/product_title.h"
#include "gui/network/network_settings.h"
#include "network/jobs/batch_outputs.h"
#include "network/jobs/network_jobs.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_server.h"
#include "network/protocol/dispatch_server.h"
#include "network/protocol/dispatch_timeouts.h"
#include "network/protocol/json_client.h"
#include "network/protocol/transport_options.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/workspace.h"
#include "scripting/host/py_interpreter.h"
#include "tasks/network_base_path.h"
#include "tasks/processing_devices.h"
#include "tasks/task_registry.h"

#include "app/job_runners.h"
#include "network/protocol/dispatch_client.h"
#include "scripting/host/py_handler_console.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/script_interrupt.h"
#include "scripting/types/network_client.h"

namespace orb {

namespace {

// The operator's secret, or false with the reason printed.
bool readSecret(std::string& secret) {
    try {
        secret = loadNetworkSecret();
        return true;
    } catch (const std::exception& e) {
        logErr() << "Can't read the network secret: " << e.what() << std::endl;
        return false;
    }
}

// Blocks the stop signals in this thread and in every thread it starts from now on, so that the
// main thread alone receives them through sigwait.
sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// The node's process-wide options from the command line, else the settings; printed.
void applyNodeOptions(const CommandLineOptions& o) {
    QSettings settings;
    ProcessingDevices devices = processingDevices();
    devices.openclMask =
        o.hasGpuMask ? o.gpuMask : setting::kOpenclMask.value(settings, devices.openclMask);
    devices.inactiveCores =
        o.hasCoresInactive ? o.coresInactive
                           : setting::kOpenclCoresInactive.value(settings, devices.inactiveCores);
    setProcessingDevices(devices);
    const bool absolute = o.hasAbsolutePaths
                              ? o.absolutePaths != 0
                              : setting::kProjectAbsolutePaths.value(
                                    settings, ProjectXmlElements::absolutePaths.load());
    ProjectXmlElements::absolutePaths.store(absolute);
    setNetworkBasePath(o.networkBasePath);
    logOut() << "OpenCL device mask: " << devices.openclMask << std::endl;
    logOut() << "OpenCL inactive cores: " << devices.inactiveCores << std::endl;
    logOut() << "Absolute paths: " << (absolute ? "yes" : "no") << std::endl;
    logOut() << "Base path: " << o.networkBasePath << std::endl;
}

// The console handler of a script run from the command line: the progress of its processing
// calls is printed on the terminal as it goes (the node's handler stays silent: its jobs report
// to the server).
class TerminalScriptHandler : public PyHandlerConsole {
  public:
    void runWithProgress(const Job& job, const ProgressFunction& progress) override {
        const ConsoleProgress terminal(progress);
        job(terminal);
    }
};

// The handler through which the scripting module reaches the program, before Python starts.
void installConsoleHandler(bool printProgress) {
    if (printProgress) {
        PyInterpreter::instance().setHandler(std::make_shared<TerminalScriptHandler>());
    } else {
        PyInterpreter::instance().setHandler(std::make_shared<PyHandlerConsole>());
    }
}

// A script's network client, as the desktop's connection, names a batch's files below the
// network root of the settings: there it reads the batch's project to judge them before sending.
void installClientRoot() {
    PyNetworkClient::setRootSource([] {
        QSettings settings;
        return setting::kNetworkBasePath.value(settings).toUtf8().toStdString();
    });
}

}  // namespace

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

int scriptExitCode(int code) {
    if (code >= 0 && code <= 255) {
        return code;
    }
    return 1;
}

int runScript(const CommandLineOptions& o) {
    installConsoleHandler(true);
    installClientRoot();
    // The script's document, as the interface's is its open project: Orbisculp.app.document is
    // an empty document until the script opens one into it. It is not the Scene's: no event
    // loop runs here to take the Scene's change messages.
    pyHandler()->setDocument(std::make_shared<Workspace>());
    PyInterpreter& python = PyInterpreter::instance();
    try {
        python.initialize();
    } catch (const std::exception& e) {
        logErr() << "Can't start Python: " << e.what() << std::endl;
        return 1;
    }
    (void)installScriptRunner(std::make_shared<InterpreterScriptRunner>());
    // Ctrl-C as python3 takes it: KeyboardInterrupt in the script, a running task stopped.
    if (!pyInstallInterruptHandler()) {
        logErr() << "Ctrl-C stops the script at once: its handler cannot be set" << std::endl;
    }
    std::vector<std::string> argv = {o.scriptPath};
    argv.insert(argv.end(), o.scriptArguments.begin(), o.scriptArguments.end());
    const bool ended = python.runScript(o.scriptPath, argv);
    const int code = python.lastExitCode();
    if (!ended && code == 0) {
        return 1;
    }
    return scriptExitCode(code);
}

int runServer(const CommandLineOptions& o) {
    logOut() << "Starting " << kProductTitle << " Network Server version " << longVersionText()
             << std::endl;
    if (!o.networkBasePath.empty() &&
        !QFileInfo(QString::fromStdString(o.networkBasePath)).isDir()) {
        logErr() << "Can't use the network root: " << o.networkBasePath << " is not a folder"
                 << std::endl;
        return 1;
    }
    std::string secret;
    if (!readSecret(secret)) {
        return 1;
    }
    // What reaches the terminal straight, not through the log, is kept for a crash report too.
    const StreamCopies copies;
    const sigset_t stopSignals = blockStopSignals();
    BatchScheduler scheduler;
    ControlServer control(&scheduler);
    // A task every node would refuse is refused when the batch comes, whoever sends it.
    control.setTaskCheck(
        [](const NetworkTask& task) { return taskRefusal(task.name, task.params); });
    // A batch whose tasks would write one file twice, or a name no node may write, is refused
    // when it comes, its files named from its project below the nodes' root as the nodes will
    // name them; without the root no batch that writes files from templates runs unjudged.
    const std::string root = o.networkBasePath;
    if (!root.empty()) {
        setNetworkBasePath(root);
        logOut() << "Base path: " << root << std::endl;
    } else {
        logOut() << "No --root: batches that write files (exports, Undistort Photos) are "
                    "refused, as their files cannot be checked"
                 << std::endl;
    }
    // So is a batch in which a record carries on the step of one whose results no node can hold.
    control.setBatchCheck([root](const std::string& path, const std::vector<NetworkTask>& tasks) {
        const std::string step = stepRefusal(tasks);
        return !step.empty() ? step : batchOutputRefusal(root, path, tasks);
    });
    DispatchServer dispatch(&scheduler);
    control.verbose = o.verbose;
    dispatch.verbose = o.verbose;
    const DispatchTimeouts timeouts = DispatchTimeouts::fromAckTimeout(
        o.nodeTimeoutSeconds != 0 ? o.nodeTimeoutSeconds * 1000 : kDefaultAckTimeoutMs);
    dispatch.setTimeouts(timeouts);
    control.setSecret(secret);
    dispatch.setSecret(secret);
    TransportOptions transport;
    if (o.handshakeTimeoutSeconds != 0) {
        transport.handshakeTimeoutMs = o.handshakeTimeoutSeconds * 1000;
    }
    control.setOptions(transport);
    dispatch.setOptions(transport);
    (void)control.init();
    if (!control.bind(o.controlAddress, kDefaultControlPort)) {
        logErr() << "Can't bind control server to " << control.bindFailure() << std::endl;
        return 1;
    }
    (void)dispatch.init();
    if (!dispatch.bind(o.dispatchAddress, kDefaultDispatchPort)) {
        logErr() << "Can't bind dispatch server to " << dispatch.bindFailure() << std::endl;
        return 1;
    }
    logOut() << "Control server listening on " << control.address() << std::endl;
    logOut() << "Dispatch server listening on " << dispatch.address() << std::endl;
    // Nothing of a batch is stored, so an earlier run's batches cannot be known, let alone
    // recovered: say so once, where an operator who restarted the server looks.
    logOut() << "Batches are held in memory only: batches submitted before this start are gone "
                "and must be submitted again"
             << std::endl;
    logOut() << "Nodes acknowledge work within " << timeouts.ackTimeoutMs / 1000.0
             << " s (else it is sent again) and report at least every "
             << timeouts.reportIntervalMs / 1000.0 << " s; a working node silent for "
             << timeouts.silenceTimeoutMs / 1000.0
             << " s is taken as lost; every node hears from the server at least every "
             << timeouts.reportIntervalMs / 1000.0 << " s, and one that hears nothing for "
             << timeouts.silenceTimeoutMs / 1000.0 << " s connects anew" << std::endl;
    logOut() << "Peers complete their handshake within " << transport.handshakeTimeoutMs / 1000.0
             << " s of connecting, else they are closed" << std::endl;
    control.start();
    dispatch.start();
    int received = 0;
    (void)sigwait(&stopSignals, &received);
    logOut() << "Stopping server" << std::endl;
    dispatch.stop();
    control.stop();
    control.join();
    dispatch.join();
    return 0;
}

int runNode(const CommandLineOptions& o) {
    logOut() << "Starting " << kProductTitle << " Network Node version " << longVersionText()
             << std::endl;
    if (!o.networkBasePath.empty() &&
        !QFileInfo(QString::fromStdString(o.networkBasePath)).isDir()) {
        logErr() << "Can't use the network root: " << o.networkBasePath << " is not a folder"
                 << std::endl;
        return 1;
    }
    std::string secret;
    if (!readSecret(secret)) {
        return 1;
    }
    const StreamCopies copies;
    installConsoleHandler(false);
    PyInterpreter& python = PyInterpreter::instance();
    try {
        python.initialize();
    } catch (const std::exception& e) {
        logErr() << "Can't start Python: " << e.what() << std::endl;
        return 1;
    }
    (void)installScriptRunner(std::make_shared<InterpreterScriptRunner>());
    // Jobs run Python on their own thread: the main thread gives the interpreter lock up for good.
    python.releaseLock();
    applyNodeOptions(o);
    registerNodeJobs();
    DispatchClient client;
    client.setSecret(secret);
    if (!client.init()) {
        logErr() << "Can't initialize network client" << std::endl;
        return 1;
    }
    client.verbose = o.verbose;
    client.setPriority(o.priority);
    client.setVersion(kProgramVersion.major, kProgramVersion.minor, kProgramVersion.patch,
                      kProgramVersion.build);
    for (;;) {
        if (client.isConnected()) {
            client.processRequests(o.networkBasePath);
            client.disconnect();
        } else if (!client.connect(o.dispatchAddress, kDefaultDispatchPort)) {
            ::usleep(1000000);
        }
    }
}

int runGui(const CommandLineOptions& o) {
    // The windowed handler: printing through the log (shown by the Console pane), quit closing
    // the main window.
    PyInterpreter::instance().setHandler(windowedScriptHandler());
    installClientRoot();
    try {
        PyInterpreter::instance().initialize();
    } catch (const std::exception& e) {
        logErr() << "Can't start Python: " << e.what() << std::endl;
        return 1;
    }
    (void)installScriptRunner(std::make_shared<InterpreterScriptRunner>());
    return runMainWindow(o);
}

}  // namespace orb
