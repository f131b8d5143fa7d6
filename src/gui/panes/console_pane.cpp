#include "gui/panes/console_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QSaveFile>
#include <QSettings>
#include <QToolBar>
#include <QVBoxLayout>

#include <iostream>

#include "gui/models/icon_set.h"
#include "gui/panes/console_widget.h"
#include "scripting/host/interceptor.h"

namespace orb {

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
    connect(saveAction_, &QAction::triggered, this, &ConsolePane::onSave);
    connect(clearAction_, &QAction::triggered, this, &ConsolePane::onClear);

    stdoutInterceptor_ = std::make_unique<Interceptor>();
    stderrInterceptor_ = std::make_unique<Interceptor>();
    stdoutInterceptor_->setReceived([this] { notifyReceived(); });
    stderrInterceptor_->setReceived([this] { notifyReceived(); });
    stdoutInterceptor_->initialize(std::cout, false);
    stderrInterceptor_->initialize(std::cerr, false);

    retranslate();
    loadSettings();
}

ConsolePane::~ConsolePane() {
    // The streams first: no capture callback runs once these return.
    stdoutInterceptor_->finish();
    stderrInterceptor_->finish();
    if (liveConsolePane == this) {
        liveConsolePane = nullptr;
    }
}

void ConsolePane::notifyReceived() {
    // On the writing thread, under the capture's lock: post one call per burst, write nothing.
    if (!receivePending_.exchange(true)) {
        QMetaObject::invokeMethod(this, &ConsolePane::onStdReceived, Qt::QueuedConnection);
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
    log_.loadSettings(settings.value("main/log_enable", 0).toInt(),
                      settings.value("main/log_path", QString()).toString().toStdString());
}

void ConsolePane::addRunScriptAction(QAction* action) {
    toolbar_->addAction(action);
}

void ConsolePane::onStdReceived() {
    receivePending_ = false;  // before taking: text arriving from now on posts another call
    const std::string out = stdoutInterceptor_->takeText();
    const std::string err = stderrInterceptor_->takeText();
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

void ConsolePane::onSave() {
    const QString path = fileNameChooser() ? fileNameChooser()(this) : QString();
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return;
    }
    file.write(console_->toPlainText().toUtf8());
    (void)file.commit();  // a failed write leaves the old file; nothing is reported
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
