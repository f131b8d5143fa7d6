/*
 * Shows the progress of a job running on its own thread and carries pause, resume and cancel
 * requests back to it. The worker's signals drive the status, bars and clocks, while the buttons
 * only emit requests; the pause state changes when the worker confirms it. The dialog stays open
 * until the thread has ended, even after a confirmed cancel, since finish() does the closing,
 * delayed if the cancel question is open. runResultWithProgressDialog owns this sequence: connect,
 * move the worker, start, run the dialog, wait, then read the result.
 */
#include "dialogs/progress/progress_dialog.h"

#include "dialogs/progress/format_duration.h"
#include "dialogs/progress/progress_worker.h"
#include "dialogs/progress/small_widgets.h"
#include "foundation/exceptions.h"
#include "foundation/job_log.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace orb {

namespace {

// Holds the replaceable cancel question; while it is empty, askCancel falls back to the message
// box.
ProgressDialog::Question& question() {
    static ProgressDialog::Question current;
    return current;
}

// Read once by each dialog's constructor, so replacing the clock does not affect a dialog that
// already exists.
ProgressDialog::Clock& installedClock() {
    static ProgressDialog::Clock current;
    return current;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool askWithMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, messageBoxTitle(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    // Return therefore keeps the job running.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int truncatedPercent(double p) {
    if (!std::isfinite(p)) {
        return 0;
    }
    // The clamp precedes the cast because converting a double outside int's range is undefined.
    // Truncation shows 99.9 as 99, so 100 appears only once it is reached.
    return static_cast<int>(std::trunc(std::clamp(p, -1e6, 1e6)));
}

}  // namespace

double ProgressDialog::Stopwatch::seconds(double now) const {
    double s = accumulated;
    if (running) {
        s += now - startedAt;
    }
    return std::max(0.0, s);
}

// Overwrites the start without banking time already running, so callers check running or call
// restart() first.
void ProgressDialog::Stopwatch::start(double now) {
    startedAt = now;
    running = true;
}

void ProgressDialog::Stopwatch::stop(double now) {
    if (running) {
        // seconds() must be read before running is cleared, or the current stretch would be lost.
        accumulated = seconds(now);
        running = false;
    }
}

// Leaves the stopwatch at zero and stopped; start() has to follow.
void ProgressDialog::Stopwatch::restart() {
    accumulated = 0;
    running = false;
}

// Returns the former question so that the caller can put it back; setClock does the same.
ProgressDialog::Question ProgressDialog::setQuestion(Question q) {
    Question old = std::move(question());
    question() = std::move(q);
    return old;
}

ProgressDialog::Clock ProgressDialog::setClock(Clock clock) {
    Clock old = std::move(installedClock());
    installedClock() = std::move(clock);
    return old;
}

bool ProgressDialog::askCancel(QWidget* parent, const QString& text) {
    return question() ? question()(parent, text) : askWithMessageBox(parent, text);
}

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      clock_(installedClock() ? installedClock() : Clock(steadySeconds)) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QCoreApplication::translate("ProgressDialog", "Processing in progress..."));
    resize(357, 183);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    progressPartial_ = new QProgressBar(this);
    progressPartial_->setObjectName(QStringLiteral("progressPartial"));
    progressPartial_->setRange(0, 100);
    progressPartial_->setTextVisible(false);
    labelTime_ = new QLabel(this);
    labelTime_->setObjectName(QStringLiteral("labelTime"));
    auto* labelOverall =
        new QLabel(QCoreApplication::translate("ProgressDialog", "Overall progress:"), this);
    labelOverall->setObjectName(QStringLiteral("labelOverall"));
    progressOverall_ = new QProgressBar(this);
    progressOverall_->setObjectName(QStringLiteral("progressOverall"));
    progressOverall_->setRange(0, 100);
    progressOverall_->setTextVisible(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    cancelButton_ = buttons->button(QDialogButtonBox::Cancel);
    minimizeButton_ = buttons->addButton(QCoreApplication::translate("ProgressDialog", "Minimize"),
                                         QDialogButtonBox::ActionRole);
    pauseButton_ = buttons->addButton(QCoreApplication::translate("ProgressDialog", "Pause"),
                                      QDialogButtonBox::ActionRole);
    // Return acts on no button: the first one would be Minimize, which hides the main window.
    withoutDefaultButton(buttons);
    layout->addWidget(labelStatus_);
    layout->addWidget(progressPartial_);
    layout->addWidget(labelTime_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(labelOverall);
    layout->addWidget(progressOverall_);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);

    // Cancel, Escape and the window's close button all end in reject(), which asks first.
    connect(buttons, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    connect(pauseButton_, &QPushButton::clicked, this, &ProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this, &ProgressDialog::onMinimizeClicked);
    // The parent is known only as a QWidget, so the signal is looked up by name and a parent
    // without it is simply not connected.
    if (parent != nullptr && parent->metaObject()->indexOfSignal("restored()") >= 0) {
        connect(parent, SIGNAL(restored()), this, SLOT(onParentRestored()));
    }
    // Needs the bars and the time label to exist, since it refreshes them as well as starting the
    // clocks.
    setSubrange(0, 100);
    timer_ = startTimer(1000);
}

ProgressDialog::~ProgressDialog() = default;

double ProgressDialog::activeTime() const {
    // One reading for both, so that a paused stage's time stands still.
    const double now = clock_();
    // The run clock keeps going during a pause and the pause clock is subtracted: 30 s run with 10
    // s paused gives 20 s, and both grow alike until resume().
    return std::max(0.0, runClock_.seconds(now) - pauseClock_.seconds(now));
}

QString ProgressDialog::timeText() const {
    const double active = activeTime();
    QString text = QString::number(truncatedPercent(stageProgress_)) + QStringLiteral("% ") +
                   QCoreApplication::translate("ProgressDialog", "done") + QStringLiteral(", ") +
                   formatDuration(active) + QLatin1Char(' ') +
                   QCoreApplication::translate("ProgressDialog", "elapsed");
    // The estimate is for the whole stage, so an estimate of 40 s after 10 active seconds shows 30
    // s left. Once active time catches up, the part is omitted.
    if (stageEstimate_ > active) {
        text += QStringLiteral(", ") + formatDuration(stageEstimate_ - active) + QLatin1Char(' ') +
                QCoreApplication::translate("ProgressDialog", "left");
    }
    return text;
}

void ProgressDialog::refresh() {
    progressPartial_->setValue(std::clamp(truncatedPercent(stageProgress_), 0, 100));
    // Maps the stage into its share of the job: 50 % of a stage spanning 20 to 60 gives 40
    // overall.
    const double overall = from_ + (to_ - from_) * stageProgress_ / 100.0;
    progressOverall_->setValue(std::clamp(truncatedPercent(overall), 0, 100));
    labelTime_->setText(timeText());
}

void ProgressDialog::setStatus(const QString& text) {
    // The worker's text is itself the translation key; without an entry translate() returns it
    // unchanged. The local array keeps the bytes alive for the call.
    const QByteArray source = text.toUtf8();
    labelStatus_->setText(QCoreApplication::translate("Operations", source.constData()));
}

void ProgressDialog::setProgress(double percent) {
    stageProgress_ = percent;
    // Reaching 25 % after 10 active seconds estimates 40 s in total. Zero would divide by zero, so
    // the earlier estimate stays.
    if (percent > 0) {
        stageEstimate_ = 100.0 * activeTime() / percent;
    }
    refresh();
}

void ProgressDialog::setSubrange(double from, double to) {
    from_ = from;
    to_ = to;
    stageProgress_ = 0;
    stageEstimate_ = 0;
    runClock_.restart();
    pauseClock_.restart();
    // One reading starts both clocks, so a stage that begins paused shows exactly zero active time
    // until resume().
    const double now = clock_();
    // A stage that begins while the job is held at the gate starts paused.
    if (paused_) {
        pauseClock_.start(now);
    }
    runClock_.start(now);
    refresh();
}

void ProgressDialog::pause() {
    paused_ = true;
    // pause() can arrive with the clock already running, and starting it again would discard the
    // paused time so far.
    if (!pauseClock_.running) {
        pauseClock_.start(clock_());
    }
    pauseButton_->setText(QCoreApplication::translate("ProgressDialog", "Resume"));
    // Ends the wait begun by onPauseClicked, which disabled the button until the worker answered.
    pauseButton_->setEnabled(true);
}

void ProgressDialog::resume() {
    paused_ = false;
    pauseClock_.stop(clock_());
    pauseButton_->setText(QCoreApplication::translate("ProgressDialog", "Pause"));
    pauseButton_->setEnabled(true);
    refresh();
}

void ProgressDialog::finish() {
    // The question runs its own event loop with this dialog as parent, so closing now would pull
    // the dialog from under it.
    if (asking_) {
        finishPending_ = true;  // closed once the question is answered
        return;
    }
    // The base version is called because this class's accept() does nothing, which keeps other
    // accept calls from closing the dialog while the job runs.
    QDialog::accept();
}

void ProgressDialog::accept() {}

void ProgressDialog::reject() {
    if (!cancelButton_->isEnabled()) {
        return;  // already confirmed: the job is on its way out
    }
    if (asking_) {
        return;
    }
    const QString text = QCoreApplication::translate(
        "ProgressDialog", "You are going to cancel processing.\nAre you sure?");
    // The job waits at its next report while the user decides, so that a Yes stops it there and
    // it cannot run on to its end meanwhile. A pause of the user's own is left as it is.
    const bool hold = !paused_ && pauseButton_->isEnabled();
    if (hold) {
        Q_EMIT paused();
    }
    asking_ = true;
    const bool yes = askCancel(this, text);
    asking_ = false;
    if (yes) {
        // Disabled before the signal, so later attempts to close return at the top. The dialog
        // itself stays open until finish().
        cancelButton_->setEnabled(false);
        Q_EMIT aborted();
    } else if (hold) {
        Q_EMIT resumed();
    }
    // The job may have ended while the question was open; finish() left the closing to this point,
    // whatever the answer was.
    if (finishPending_) {
        finishPending_ = false;
        QDialog::accept();
    }
}

void ProgressDialog::onPauseClicked() {
    // Blocks a second click until pause() or resume() confirms the first, since paused_ still
    // holds the old state until then.
    pauseButton_->setEnabled(false);
    if (paused_) {
        Q_EMIT resumed();
    } else {
        Q_EMIT paused();
    }
}

void ProgressDialog::onMinimizeClicked() {
    if (QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
        window->showMinimized();
    }
}

void ProgressDialog::onParentRestored() {}

void ProgressDialog::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_) {
        // Keeps elapsed and remaining time moving between the worker's reports.
        refresh();
        return;
    }
    QDialog::timerEvent(event);
}

// Signals from the worker's thread are queued to the dialog's, so widgets are touched only there.
// The requests back are direct: the worker's thread is busy in run(), and a queued call would wait
// until the job was over. pause, resume and abort therefore execute on the interface thread,
// alongside the job.
void connectProgress(ProgressDialog* dialog, ProgressWorker* worker) {
    QObject::connect(worker, &ProgressWorker::statusChanged, dialog, &ProgressDialog::setStatus);
    QObject::connect(worker, &ProgressWorker::progressChanged, dialog,
                     &ProgressDialog::setProgress);
    QObject::connect(worker, &ProgressWorker::subrangeChanged, dialog,
                     &ProgressDialog::setSubrange);
    QObject::connect(worker, &ProgressWorker::paused, dialog, &ProgressDialog::pause);
    QObject::connect(worker, &ProgressWorker::resumed, dialog, &ProgressDialog::resume);
    QObject::connect(dialog, &ProgressDialog::paused, worker, &ProgressWorker::pause,
                     Qt::DirectConnection);
    QObject::connect(dialog, &ProgressDialog::resumed, worker, &ProgressWorker::resume,
                     Qt::DirectConnection);
    QObject::connect(dialog, &ProgressDialog::aborted, worker, &ProgressWorker::abort,
                     Qt::DirectConnection);
}

void runWithProgressDialog(QWidget* parent, const std::function<void(const ProgressCallback&)>& job,
                           const std::function<void(double)>& observer) {
    (void)runResultWithProgressDialog(
        parent,
        [&job](const ProgressCallback& progress) {
            job(progress);
            return true;
        },
        observer);
}

bool runResultWithProgressDialog(QWidget* parent,
                                 const std::function<bool(const ProgressCallback&)>& job,
                                 const std::function<void(double)>& observer) {
    ExceptionHolder holder;
    // Created without a parent, because moveToThread refuses an object that has one.
    auto* worker = new ProgressWorker;
    worker->resultJob = job;
    worker->progressObserver = observer;
    worker->exceptionHolder = &holder;
    ProgressDialog dialog(parent);
    connectProgress(&dialog, worker);
    QThread thread;
    QObject::connect(&thread, &QThread::started, worker, &ProgressWorker::run);
    // The QThread object belongs to this thread, so quit() is queued here and needs the dialog's
    // event loop. Waiting before exec() would block for good.
    QObject::connect(worker, &ProgressWorker::finished, &thread, &QThread::quit);
    QObject::connect(&thread, &QThread::finished, &dialog, &ProgressDialog::finish);
    worker->moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    dialog.exec();
    // The worker may be read and deleted only after its thread has ended.
    thread.wait();
    const double elapsed = worker->elapsed;
    const bool result = worker->result;
    delete worker;
    logProcessingFinished(elapsed, result);
    // Comes last, since an exception leaving here would otherwise skip the delete and the log
    // entry.
    rethrowCaptured(holder);
    return result;
}

}  // namespace orb
