#pragma once

// QConsole: the interactive Python console of the Console pane. Output scrolls by above a prompt
// line where the user edits a command; only the command is editable. Return hands the command to
// the Python console module ("modules.console", through PyInterpreter::consoleExecute), which
// echoes it, runs it, shows its output with append and sets the next prompt and an empty
// command; Ctrl+Space asks the module for a completion. Up and Down browse the history of
// submitted commands (consecutive duplicates and empty commands are not stored; line breaks are
// kept as a backslash and "n").
//
// The document always reads: output, then (from promptStart) the prompt, on a line of its own,
// then (from commandStart) the command. Output is inserted at promptStart and the prompt line is
// rebuilt below it, keeping a partly typed command. Keys that would edit the output act on the
// command instead; selections never reach above the command start.
//
// Colours: input, prompt and command black; output (1) blue (0, 0, 255); info (2) green
// (0, 128, 0); error (3) red (163, 21, 21).
//
// What a command prints (the console module's output and error text, the messages of the
// module's calls among it) is announced by printed() just before it is shown, so that the pane
// can log it with the rest of the program's output.
//
// QConsoleHandler is the widget's PyConsoleHandler: what the console module's Console object
// does to the widget. The widget makes it and its Console object, and detaches and releases the
// object when destroyed, so a Console kept by Python never reaches a destroyed widget. A Python
// thread that a command started may print into the console (the command's sys.stdout, kept or
// current, writes through append): what the handler is given on another thread than the
// widget's is handed to the widget's thread, queued in the order given, and shown and announced
// there, before anything the widget's thread gives the handler after it (so a command's own text
// never overtakes what its threads printed first); a prompt, command or caret set from another
// thread is queued alike, and reading them there raises RuntimeError "Console can be read on
// the interface thread only".
//
// Owns: the handler and a reference to the Console object. Threads: interface thread only, which
// must hold the interpreter lock (the interface's thread keeps it), except the handler's calls as
// said above; without a started interpreter the widget edits and keeps history but runs nothing.
// Fails: never; errors of the console module are printed to the error stream by the interpreter
// host.

#include <QColor>
#include <QPlainTextEdit>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "scripting/host/console_types.h"

struct _object;

namespace orb {

class QConsole;

class QConsoleHandler : public PyConsoleHandler {
  public:
    explicit QConsoleHandler(QConsole* console) : console(console) {}
    void append(const std::string& text, int type) override;
    void setPrompt(const std::string& text) override;
    std::string prompt() override;
    void setCommand(const std::string& text) override;
    std::string command() override;
    void setCursor(int32_t position) override;
    int32_t cursor() override;

    QConsole* console;  // borrowed: the widget that owns this handler

  private:
    bool offInterfaceThread() const;
    // Throws std::runtime_error off the widget's thread.
    void refuseOffInterfaceThread() const;
    // Off the widget's thread: queues `call` to run there, after what was handed before (never
    // once the widget is gone), and returns true. On it: runs what other threads handed first,
    // so that the widget shows everything in the order it was given, and returns false.
    bool handedOver(std::function<void()> call);
    // Runs the handed calls, in order (widget's thread).
    void drainHanded();

    std::mutex mutex_;  // guards handed_ and posted_
    std::deque<std::function<void()>> handed_;
    bool posted_ = false;    // a drain is queued
    bool draining_ = false;  // widget's thread only
};

class QConsole : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit QConsole(QWidget* parent = nullptr);
    ~QConsole() override;

    // The next text inserted gets this colour.
    void setTextColor(const QColor& colour);
    // Rebuilds the prompt line (prompt on a fresh line, then `command`); caret after it.
    void showPrompt(const QString& command);
    // showPrompt, keeping the caret's distance from the command start.
    void replaceCommand(const QString& command);
    // The command text (line breaks as U+2029); moves the caret to the end.
    QString command();
    // Stored; shown at the next redraw of the prompt line. Moves the caret to the end.
    void setPrompt(const QString& prompt);
    QString prompt() const { return prompt_; }
    // Inserts `text` above the prompt line in `colour`; nothing for an empty text.
    void append(const QString& text, const QColor& colour);
    // Empties the document and shows the prompt again; the history stays.
    void clear();

    int commandStart() const { return commandStart_; }
    int promptStart() const { return promptStart_; }
    const QStringList& history() const { return history_; }

    const QColor inputColor{0, 0, 0};
    const QColor errorColor{163, 21, 21};
    const QColor outputColor{0, 0, 255};
    const QColor infoColor{0, 128, 0};

  Q_SIGNALS:
    // Output (1) or error (3) text of the console module (`error` for the latter), emitted just
    // before it is shown; input and info text are not announced.
    void printed(const QString& text, bool error);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void submit();
    void browseHistory(int step);
    // Raises anchor and caret to at least the command start.
    void confineToCommand();

    QString prompt_;
    int commandStart_ = 0;
    QConsoleHandler* handler_ = nullptr;
    _object* consoleObject_ = nullptr;
    QStringList history_;
    int historyIndex_ = 0;
    int promptStart_ = 0;
};

}  // namespace orb
