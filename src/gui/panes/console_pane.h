#pragma once

// ConsolePane: the dock pane that shows everything the program prints (foundation's log, where
// library code and Python's sys.stdout and sys.stderr write), each line stamped
// "yyyy-MM-dd hh:mm:ss ", above the interactive Python console (QConsole). It can
// copy the stamped text to a log file (settings kLogEnable, kLogPath of pane_settings.h), save its
// whole text to a file, and be cleared. The host callbacks of the scripting module reach it
// through instance(): contents() and clear().
//
// Capture: the pane installs itself as foundation's log sink for its lifetime (the sink it
// replaced comes back when it goes), so the text no longer reaches the standard streams. The
// log prints through C stdio, which stream interceptors never see; the sink receives every
// message whole, and copies it into the crash report's log (copyToCrashLog,
// scripting/host/interceptor.h). What is written straight to the standard streams (a
// library's own output) is taken from them by two interceptors for the pane's lifetime and shown
// the same way (they copy it into the crash log themselves). Text may be written on any thread;
// each arrival only appends under a lock and posts one queued call per burst, so the text is
// stamped, logged and shown on the interface thread. Within one update the output stream is shown
// before the error stream.
//
// A command typed into the console prints into the console module's own sys.stdout and
// sys.stderr, which show its text in the console at once, unstamped, below the command (the
// messages of the module's calls during it go there too: scripting/module/script_output.h).
// The pane appends that text to the log file as well, stamped and sharing the line-start state
// with the captured text (which is shown and logged first when it arrived before), so the log
// holds every line the program printed, once, each with its time.
//
// Saving writes the console's text as UTF-8 under a temporary name renamed into place, so a
// failed save leaves an older file as it was and says "Can't save file: <path>" (through the
// command framework's showError); a file that would write over a photo or the open project's own
// files is refused, saying so (foundation/output_path_guard.h). The file name comes from the
// installed chooser (the main window's shared save dialog; a plain file dialog when none is
// installed).
//
// Owns: the console widget, the capturing sink (detached and replaced by the previous sink on
// destruction), the two interceptors (finished first on destruction) and the stamping state.
// Threads: interface thread, except the capture callbacks. Fails: never; a log file that cannot be
// written is skipped silently.

#include <QDockWidget>

#include <functional>
#include <memory>
#include <string>

#include "scripting/host/console_log.h"

class QAction;
class QToolBar;

namespace orb {

class Interceptor;
class LogSink;
class QConsole;

class ConsolePane : public QDockWidget {
    Q_OBJECT

  public:
    // Asks for the file to save the log in; the empty text when cancelled.
    using FileNameChooser = std::function<QString(QWidget* parent)>;

    explicit ConsolePane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ConsolePane() override;

    // The pane the interface made; null when none is alive.
    static ConsolePane* instance();
    // Installs the save dialog of every pane; returns the one replaced.
    static FileNameChooser setFileNameChooser(FileNameChooser chooser);

    // Reads kLogEnable and kLogPath (pane_settings.h); the main window calls it again after
    // its Preferences dialog.
    void loadSettings();
    // Shows queued output, then empties the console (the prompt shown again, history kept).
    void clear();
    // Shows queued output, then the console's whole text (UTF-8).
    std::string contents();
    // Places the main window's Run Script action after the pane's own actions.
    void addRunScriptAction(QAction* action);

    QConsole* console() const { return console_; }
    QAction* saveAction() const { return saveAction_; }
    QAction* clearAction() const { return clearAction_; }

  protected:
    void changeEvent(QEvent* event) override;

  private Q_SLOTS:
    void onStdReceived();
    void onConsolePrinted(const QString& text, bool error);
    void onSave();
    void onClear();

  private:
    void retranslate();

    QConsole* console_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    struct Capture;
    std::shared_ptr<Capture> capture_;  // the installed sink
    std::unique_ptr<Interceptor> stdoutInterceptor_;
    std::unique_ptr<Interceptor> stderrInterceptor_;
    std::shared_ptr<LogSink> previousSink_;  // given back on destruction
    ConsoleLog log_;
    QAction* saveAction_ = nullptr;
    QAction* clearAction_ = nullptr;
};

}  // namespace orb
