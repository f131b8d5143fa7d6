/*
 * Runs an interactive Python prompt inside a plain text editor. The document is one text in three
 * stretches: output up to promptStart_, the prompt up to commandStart_, then the command being
 * typed; showPrompt redraws the last two and append inserts output before them. Return stores the
 * command in the history and has the interpreter execute the console's Python object, which
 * reaches the widget through QConsoleHandler. Calls made on other threads are queued by the
 * handler and run in order on the widget's thread, ahead of later calls made there.
 */
#include "gui/panes/console_widget.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "scripting/host/py_interpreter.h"

namespace orb {

namespace {

// Python's interpreter lock is held by the interface thread only once the host has started.
PyInterpreter* startedInterpreter() {
    // Null while the host is not initialised; callers then skip their Python step, so the widget
    // still edits text and keeps a history.
    PyInterpreter& host = PyInterpreter::instance();
    return host.isInitialized() ? &host : nullptr;
}

bool matchesAny(QKeyEvent* event, std::initializer_list<QKeySequence::StandardKey> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](auto k) { return event->matches(k); });
}

}  // namespace

void QConsoleHandler::refuseOffInterfaceThread() const {
    if (offInterfaceThread()) {
        // Only the interface thread may read the widget, and waiting for it would wait forever
        // when it waits for this thread (a command joining it).
        throw std::runtime_error("Console can be read on the interface thread only");
    }
}

bool QConsoleHandler::offInterfaceThread() const {
    return QThread::currentThread() != console->thread();
}

// True means the call was queued and the caller must return; false means the caller is on the
// widget's thread and carries on itself. A queued call re-enters the same method on that thread,
// gets false and does the work.
bool QConsoleHandler::handedOver(std::function<void()> call) {
    if (!offInterfaceThread()) {
        drainHanded();  // what other threads handed before comes first
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.push_back(std::move(call));
    // One posted drain serves a whole burst; posted_ falls back to false only under the lock with
    // the queue empty, so a call pushed after that posts a new drain.
    if (!posted_) {
        posted_ = true;
        // Dropped, with what waits, when the widget goes first.
        QMetaObject::invokeMethod(
            console, [this] { drainHanded(); }, Qt::QueuedConnection);
    }
    return true;
}

void QConsoleHandler::drainHanded() {
    if (draining_) {
        return;  // a handed call running now: the rest follow it, in order
    }
    // Touched on the widget's thread only, so it needs no lock. Without it, a handed append would
    // drain the queue again from inside handedOver and show later texts before its own.
    draining_ = true;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (handed_.empty()) {
                posted_ = false;
                break;
            }
            next = std::move(handed_.front());
            handed_.pop_front();
        }
        // Run outside the lock, so other threads can go on handing over calls meanwhile; the loop
        // picks those up too.
        next();
    }
    draining_ = false;
}

void QConsoleHandler::append(const std::string& text, int type) {
    // A Python thread that a command started prints: the widget is the interface thread's.
    if (handedOver([this, text, type] { append(text, type); })) {
        return;
    }
    QColor colour;  // invalid for an unknown type
    switch (type) {
        case 0:
            colour = console->inputColor;
            break;
        case 1:
            colour = console->outputColor;
            break;
        case 2:
            colour = console->infoColor;
            break;
        case 3:
            colour = console->errorColor;
            break;
        default:
            break;
    }
    const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Only output (1) and errors (3) are announced, not input echo (0) or information (2). The
    // signal goes out before the text is inserted, so a directly connected slot can still put
    // earlier text above it.
    if ((type == 1 || type == 3) && !shown.isEmpty()) {
        Q_EMIT console->printed(shown, type == 3);
    }
    console->append(shown, colour);
}

void QConsoleHandler::setPrompt(const std::string& text) {
    if (handedOver([this, text] { setPrompt(text); })) {
        return;
    }
    console->setPrompt(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// The thread check comes first because draining changes the widget. Draining before the read lets
// the result include what other threads have already set; command() and cursor() do the same.
std::string QConsoleHandler::prompt() {
    refuseOffInterfaceThread();
    drainHanded();
    return console->prompt().toStdString();
}

void QConsoleHandler::setCommand(const std::string& text) {
    if (handedOver([this, text] { setCommand(text); })) {
        return;
    }
    console->replaceCommand(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string QConsoleHandler::command() {
    refuseOffInterfaceThread();
    drainHanded();
    return console->command().toStdString();
}

void QConsoleHandler::setCursor(int32_t position) {
    if (handedOver([this, position] { setCursor(position); })) {
        return;
    }
    QTextCursor cursor = console->textCursor();
    // characterCount() includes the final paragraph separator, so the last caret position is one
    // less. With ">>> print" the command starts at 4 and end is 9: position 2 gives 6, position 99
    // gives 9, and a negative one gives 4.
    const int end = console->document()->characterCount() - 1;
    cursor.setPosition(
        std::clamp(console->commandStart() + position, console->commandStart(), end));
    console->setTextCursor(cursor);
}

int32_t QConsoleHandler::cursor() {
    refuseOffInterfaceThread();
    drainHanded();
    // Counted from the command start, so it is negative while the caret stands in the output or
    // the prompt.
    return console->textCursor().position() - console->commandStart();
}

QConsole::QConsole(QWidget* parent) : QPlainTextEdit(parent) {
    QFont font = this->font();
    font.setFamily(QStringLiteral("Courier"));
    setFont(font);
    setTabStopDistance(4 * QFontMetricsF(font).averageCharWidth());
    // The handler must exist before the Python object that is given it. The first prompt is drawn
    // last, so a prompt set during consoleInit is the one shown.
    handler_ = new QConsoleHandler(this);
    if (PyInterpreter* host = startedInterpreter()) {
        consoleObject_ = host->createConsole(handler_);
        if (consoleObject_ != nullptr) {
            (void)host->consoleInit(consoleObject_);  // a failure is printed by the host
        }
    }
    showPrompt(QString());
}

QConsole::~QConsole() {
    if (consoleObject_ != nullptr) {
        // Python code may still hold the object after our reference is released, so it is detached
        // first, whether or not the host is still running; the handler is deleted only after that.
        PyConsole::detach(consoleObject_);
        if (PyInterpreter* host = startedInterpreter()) {
            host->releaseObject(consoleObject_);
        }
    }
    delete handler_;
}

void QConsole::setTextColor(const QColor& colour) {
    QTextCharFormat format = currentCharFormat();
    format.setForeground(QBrush(colour, Qt::SolidPattern));
    setCurrentCharFormat(format);
}

// Replaces everything from promptStart_ to the end with the prompt and the given command, and
// leaves the caret after it.
void QConsole::showPrompt(const QString& command) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(promptStart_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The selection is gone by now, which matters: setting a character format while text is
    // selected would recolour that text.
    setTextCursor(cursor);
    setTextColor(inputColor);
    cursor = textCursor();
    // Output that ended without a line break gets one here, but promptStart_ stays before it.
    // After "open", promptStart_ is 4 and commandStart_ is 9; the next output "ed\n" goes in at 4
    // and the redraw removes the added break, giving "opened".
    if (!cursor.atBlockStart()) {
        cursor.insertText(QStringLiteral("\n"), currentCharFormat());
    }
    cursor.insertText(prompt_, currentCharFormat());
    commandStart_ = cursor.position();
    cursor.insertText(command, currentCharFormat());
    setTextCursor(cursor);
}

void QConsole::replaceCommand(const QString& command) {
    // The caret keeps its distance from the command start, cut to the new command's length; a
    // caret in the output ends up at the command start.
    const int offset = textCursor().position() - commandStart_;
    showPrompt(command);
    QTextCursor cursor = textCursor();
    const int end = document()->characterCount() - 1;
    cursor.setPosition(std::clamp(commandStart_ + offset, commandStart_, end));
    setTextCursor(cursor);
}

// Not a pure read: it drops any selection and moves the caret to the end. Line breaks in the
// result are U+2029, as selectedText() gives them.
QString QConsole::command() {
    QTextCursor cursor = textCursor();
    cursor.setPosition(commandStart_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QString text = cursor.selectedText();
    cursor.clearSelection();
    setTextCursor(cursor);  // at the end
    return text;
}

void QConsole::setPrompt(const QString& prompt) {
    // Only stored: the prompt on screen changes at the next showPrompt. commandStart_ stays right
    // until then because it is measured when the prompt is drawn, not computed from prompt_.
    prompt_ = prompt;
    moveCursor(QTextCursor::End);
}

void QConsole::append(const QString& text, const QColor& colour) {
    if (text.isEmpty()) {
        return;
    }
    // Read before the insertion, while commandStart_ still fits the document. With "some output\n"
    // shown and "pri" typed, promptStart_ is 12 and commandStart_ 16; appending "late\n" moves
    // them to 17 and 21, and "pri" is put back.
    const QString kept = command();
    QTextCursor cursor = textCursor();
    cursor.setPosition(promptStart_);
    setTextCursor(cursor);
    setTextColor(colour);
    cursor.insertText(text, currentCharFormat());
    promptStart_ = cursor.position();
    setTextCursor(cursor);
    showPrompt(kept);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void QConsole::clear() {
    // Both offsets must be zero before showPrompt, which would otherwise look for promptStart_ in
    // a document that is now empty. The typed command is dropped; the history is left alone.
    commandStart_ = 0;
    promptStart_ = 0;
    QPlainTextEdit::clear();
    showPrompt(QString());
}

// Clamps both ends separately, so the selection keeps its direction. With commandStart_ at 10, a
// selection from 3 to 14 becomes 10 to 14, and one from 3 to 7 collapses to a caret at 10.
void QConsole::confineToCommand() {
    QTextCursor cursor = textCursor();
    const int anchor = std::max(cursor.anchor(), commandStart_);
    const int position = std::max(cursor.position(), commandStart_);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void QConsole::browseHistory(int step) {
    if (history_.isEmpty()) {
        return;
    }
    // historyIndex_ runs from 0 to size(), where size() means past the newest entry and shows an
    // empty command. With two entries, Up goes from 2 to 1 to 0 and stays there.
    if (step > 0 && historyIndex_ < history_.size()) {
        ++historyIndex_;
    } else if (step < 0 && historyIndex_ > 0) {
        --historyIndex_;
    }
    showPrompt(historyIndex_ < history_.size() ? history_[historyIndex_] : QString());
}

void QConsole::submit() {
    QString copy = command();
    copy.replace(QChar(0x2029), QStringLiteral("\\n")).replace(QChar('\n'), QStringLiteral("\\n"));
    if (!copy.isEmpty() && (history_.isEmpty() || history_.last() != copy)) {
        history_.append(copy);
    }
    historyIndex_ = int(history_.size());
    // The text is not passed along: the interpreter gets only the console object. Without it the
    // command stays on the line, though it is already in the history.
    if (consoleObject_ != nullptr) {
        if (PyInterpreter* host = startedInterpreter()) {
            (void)host->consoleExecute(consoleObject_);  // errors are printed by the host
        }
    }
}

void QConsole::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space && event->modifiers() == Qt::ControlModifier) {
        if (consoleObject_ != nullptr) {
            if (PyInterpreter* host = startedInterpreter()) {
                (void)host->consoleAutocomplete(consoleObject_);
            }
        }
        return;
    }
    if (key == Qt::Key_Return) {
        submit();
        return;
    }
    if (event->matches(QKeySequence::MoveToNextLine)) {
        browseHistory(+1);
        return;
    }
    if (event->matches(QKeySequence::MoveToPreviousLine)) {
        browseHistory(-1);
        return;
    }
    if (event->matches(QKeySequence::MoveToNextPage) ||
        event->matches(QKeySequence::MoveToPreviousPage)) {
        // Scrolls the view only; the caret stays in the command, where the editor's own handling
        // would move it.
        QScrollBar* bar = verticalScrollBar();
        const int step =
            event->matches(QKeySequence::MoveToNextPage) ? bar->pageStep() : -bar->pageStep();
        bar->setValue(bar->value() + step);
        return;
    }
    if (matchesAny(event, {QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine,
                           QKeySequence::MoveToStartOfBlock, QKeySequence::MoveToEndOfBlock,
                           QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
                           QKeySequence::MoveToNextChar, QKeySequence::MoveToPreviousChar,
                           QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord})) {
        // The editor moves first and the caret is then pulled back: Home on ">>> abc" lands at 0
        // and is set to 4.
        QPlainTextEdit::keyPressEvent(event);
        if (textCursor().position() < commandStart_) {
            QTextCursor cursor = textCursor();
            cursor.setPosition(commandStart_);
            setTextCursor(cursor);
        }
        return;
    }
    if (matchesAny(event,
                   {QKeySequence::SelectNextChar, QKeySequence::SelectPreviousChar,
                    QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
                    QKeySequence::SelectNextLine, QKeySequence::SelectPreviousLine,
                    QKeySequence::SelectNextPage, QKeySequence::SelectPreviousPage,
                    QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine,
                    QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
                    QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument})) {
        QPlainTextEdit::keyPressEvent(event);
        confineToCommand();
        return;
    }
    if (key == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
        // Equality counts too: at commandStart_, Backspace would remove the prompt's last
        // character. confineToCommand could not prevent that, since it allows this position.
        if (textCursor().position() <= commandStart_) {
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::DeleteStartOfWord)) {
        // Tries the move on a copy, so the visible caret stays put. Right after ">>> " the
        // previous word starts before commandStart_ and the key is ignored; after ">>> abc" it
        // starts at 4 and "abc" may go.
        QTextCursor probe = textCursor();
        if (!probe.hasSelection()) {
            probe.movePosition(QTextCursor::PreviousWord);
        }
        if (probe.position() < commandStart_) {
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Remaining keys, such as typed characters and Delete, act at the caret or on the selection,
    // so both are brought into the command before the editor sees the key.
    confineToCommand();
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace orb
