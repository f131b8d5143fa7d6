#include "gui/panes/console_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QSettings>
#include <QToolBar>
#include <QVBoxLayout>

#include <iostream>
#include <mutex>

#include "commands/framework/abstract_command.h"
#include "foundation/log.h"
#include "foundation/output_path_guard.h"
#include "foundation/staged_file.h"
#include "gui/models/icon_set.h"
#include "gui/panes/console_widget.h"
#include "gui/panes/pane_settings.h"
#include "scripting/host/interceptor.h"

namespace orb {

// The log sink: collects both streams and posts one call to the pane per burst. What the log
// writes is copied into the crash log here; what the interceptors took from the streams they
// copied themselves.
struct ConsolePane::Capture : LogSink {
    void write(LogStream stream, std::string_view text) override {
        copyToCrashLog(text);
        append(stream, text);
    }
    void append(LogStream stream, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        (stream == LogStream::err ? err : out).append(text);
        if (pane != nullptr && !pending) {
            pending = true;
            QMetaObject::invokeMethod(pane, &ConsolePane::onStdReceived, Qt::QueuedConnection);
        }
    }
    // Both texts, emptied; the next write posts again.
    void take(std::string& outText, std::string& errText) {
        std::lock_guard<std::mutex> lock(mutex);
        outText.swap(out);
        errText.swap(err);
        out.clear();
        err.clear();
        pending = false;
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        pane = nullptr;
    }

    std::mutex mutex;
    ConsolePane* pane = nullptr;
    std::string out;
    std::string err;
    bool pending = false;
};

namespace {

ConsolePane* liveConsolePane = nullptr;

ConsolePane::FileNameChooser& fileNameChooser() {
    static ConsolePane::FileNameChooser chooser = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QString(), QString(),
                                            QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    };
    return chooser;
}

}  // namespace

ConsolePane* ConsolePane::instance() {
    return liveConsolePane;
}

ConsolePane::FileNameChooser ConsolePane::setFileNameChooser(FileNameChooser chooser) {
    std::swap(fileNameChooser(), chooser);
    return chooser;
}

ConsolePane::ConsolePane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    liveConsolePane = this;
    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    layout->addWidget(toolbar_);
    console_ = new QConsole(this);
    console_->setFrameShape(QFrame::StyledPanel);
    console_->setFrameShadow(QFrame::Plain);
    layout->addWidget(console_);
    auto* body = new QWidget;
    body->setLayout(layout);
    setWidget(body);

    saveAction_ = new QAction(modelIcon("save.png"), QString(), toolbar_);
    clearAction_ = new QAction(modelIcon("bin_empty.png"), QString(), toolbar_);
    toolbar_->addAction(saveAction_);
    toolbar_->addAction(clearAction_);
    toolbar_->addSeparator();
    connect(console_, &QConsole::printed, this, &ConsolePane::onConsolePrinted);
    connect(saveAction_, &QAction::triggered, this, &ConsolePane::onSave);
    connect(clearAction_, &QAction::triggered, this, &ConsolePane::onClear);

    capture_ = std::make_shared<Capture>();
    capture_->pane = this;
    previousSink_ = installLogSink(capture_);
    const auto intercept = [this](std::ostream& stream, LogStream as) {
        auto interceptor = std::make_unique<Interceptor>();
        Interceptor* taken = interceptor.get();
        interceptor->setReceived(
            [capture = capture_, taken, as] { capture->append(as, taken->takeText()); });
        interceptor->initialize(stream);
        return interceptor;
    };
    stdoutInterceptor_ = intercept(std::cout, LogStream::out);
    stderrInterceptor_ = intercept(std::cerr, LogStream::err);

    retranslate();
    loadSettings();
}

ConsolePane::~ConsolePane() {
    // The streams get their buffers back before the capture goes.
    stdoutInterceptor_.reset();
    stderrInterceptor_.reset();
    // The sink next: sinks are called under the log's lock, so none runs once this returns.
    installLogSink(previousSink_);
    capture_->detach();
    if (liveConsolePane == this) {
        liveConsolePane = nullptr;
    }
}

void ConsolePane::retranslate() {
    setWindowTitle(tr("Console"));
    toggleViewAction()->setStatusTip(tr("Show or hide Console pane"));
    saveAction_->setText(tr("Save Log"));
    saveAction_->setStatusTip(tr("Save log as a text file"));
    clearAction_->setText(tr("Clear Log"));
    clearAction_->setStatusTip(tr("Clear log contents"));
}

void ConsolePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDockWidget::changeEvent(event);
}

void ConsolePane::loadSettings() {
    QSettings settings;
    log_.loadSettings(setting::kLogEnable.value(settings) ? 1 : 0,
                      setting::kLogPath.value(settings).toStdString());
}

void ConsolePane::addRunScriptAction(QAction* action) {
    toolbar_->addAction(action);
}

void ConsolePane::onStdReceived() {
    std::string out;
    std::string err;
    capture_->take(out, err);
    if (out.empty() && err.empty()) {
        return;
    }
    const ConsoleLog::Stamped stamped = log_.receive(out, err);
    if (!stamped.out.empty()) {
        console_->append(QString::fromStdString(stamped.out), console_->outputColor);
    }
    if (!stamped.err.empty()) {
        console_->append(QString::fromStdString(stamped.err), console_->errorColor);
    }
}

void ConsolePane::onConsolePrinted(const QString& text, bool error) {
    // What was captured before the command printed this comes first, on screen and in the log.
    onStdReceived();
    const std::string bytes = text.toStdString();
    // Logged only: the console shows a command's output as the command wrote it, below its echo.
    (void)log_.receive(error ? std::string() : bytes, error ? bytes : std::string());
}

void ConsolePane::onSave() {
    const QString path = fileNameChooser() ? fileNameChooser()(this) : QString();
    if (path.isEmpty()) {
        return;
    }
    const std::string file = path.toUtf8().toStdString();
    // Never over a photo or the open project's own files: said before anything is written (the
    // write claims its path as any export too).
    if (const std::string refusal = outputRefusal({file}); !refusal.empty()) {
        commandDialogs().showError(refusal);
        return;
    }
    // A failed write leaves the old file, and says so: the user must not take it for saved.
    const QByteArray text = console_->toPlainText().toUtf8();
    if (!replaceFileWithBytes(
            file, std::string_view(text.constData(), static_cast<size_t>(text.size())))) {
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "Can't save file: %1").arg(path).toStdString());
    }
}

void ConsolePane::onClear() {
    console_->clear();
}

void ConsolePane::clear() {
    QCoreApplication::processEvents();
    console_->clear();
}

std::string ConsolePane::contents() {
    QCoreApplication::processEvents();
    return console_->toPlainText().toStdString();
}

}  // namespace orb
