#pragma once

// ProgressDialog: the modal dialog in front of a local job on a worker thread (progress_worker.h).
// It shows the job's status, the progress of the current stage and of the whole operation, and
// the stage's active (unpaused) and remaining time, and offers Pause/Resume, Minimize and Cancel.
// connectProgress wires a worker and a dialog; runWithProgressDialog is the whole driver, and
// runResultWithProgressDialog (for a job that gives its result) the one that the program installs
// as its progress runner.
//
//   runWithProgressDialog(mainWindow, [&](const ProgressCallback& p) { buildDem(chunk, p); });
//
// Conventions: times are per stage: a new sub-range restarts both clocks. The remaining time is
// the estimate 100 x active time / stage percent minus the active time, shown only while
// positive. The times are read from the steady clock, which a change of the system's date does
// not move; a test installs a clock of its own (setClock) and so knows the times shown. Texts: the
// title and labels in the context "ProgressDialog", status texts in the context "Operations".
//
// Cancellation: Cancel, Escape and the window's close button ask "You are going to cancel
// processing.\nAre you sure?" (Yes/No, No the default; every progress dialog of the program asks
// through the one question, setQuestion); Yes disables Cancel and emits aborted(). While the
// question is open the job is held at its next progress report (as by Pause), so that a Yes always
// stops it there: No lets it go on (unless the user had paused it), and a job that ends meanwhile
// closes the dialog only once the question is answered. The dialog never closes itself on a
// cancel: the job stops at its next report, and the driver's finish() closes it. accept() does
// nothing, so Enter never closes it.
//
// Owns: its controls. Borrows: the parent window, which it minimises; when the parent has a
// restored() signal it is connected to onParentRestored(). Threads: the interface thread only.
// Fails: runWithProgressDialog rethrows the job's exception after the dialog closed (types as
// ExceptionHolder keeps them; any other exception, standard or not, as std::runtime_error).

#include "foundation/progress.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimerEvent;

namespace orb {

class ProgressWorker;

class ProgressDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    // Asks the cancel question; true for Yes. The default shows a QMessageBox over the dialog.
    using Question = std::function<bool(QWidget* parent, const QString& text)>;
    // Replaces the question of every dialog; empty restores the message box. Returns the old one.
    static Question setQuestion(Question question);
    // Asks the cancel question (`text`) through the installed question; the progress dialogs of
    // batches and of the network ask through it too.
    static bool askCancel(QWidget* parent, const QString& text);

    // Seconds from a fixed start, never decreasing: what the stage times are read from.
    using Clock = std::function<double()>;
    // Replaces the clock of every dialog made afterwards; empty restores the steady clock.
    // Returns the old one.
    static Clock setClock(Clock clock);

    // The time line as shown, for callers that log it.
    QString timeText() const;

  public Q_SLOTS:
    void setStatus(const QString& text);
    void setProgress(double percent);
    void setSubrange(double from, double to);
    // The job stopped at the gate: the pause clock runs, the button offers "Resume".
    void pause();
    // The job passed the gate: the paused interval is booked, the button offers "Pause".
    void resume();
    // Closes the dialog as accepted (the driver calls it when the thread has finished).
    void finish();
    void accept() override;
    void reject() override;

  Q_SIGNALS:
    // The user asked to pause.
    void paused();
    // The user asked to resume.
    void resumed();
    // The user confirmed the cancellation.
    void aborted();

  protected Q_SLOTS:
    void onPauseClicked();
    void onMinimizeClicked();
    void onParentRestored();

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    // Accumulated seconds plus, while running, the time since start; `now` is the dialog's clock.
    struct Stopwatch {
        double seconds(double now) const;
        void start(double now);
        void stop(double now);
        void restart();
        double accumulated = 0;
        double startedAt = 0;
        bool running = false;
    };

    double activeTime() const;
    void refresh();

    QLabel* labelStatus_ = nullptr;
    QProgressBar* progressPartial_ = nullptr;
    QLabel* labelTime_ = nullptr;
    QProgressBar* progressOverall_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* minimizeButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool asking_ = false;         // the cancel question is open
    bool finishPending_ = false;  // the job ended while it was
    double stageProgress_ = 0;
    double stageEstimate_ = 0;
    double from_ = 0;
    double to_ = 100;
    Clock clock_;  // the one installed when the dialog was made
    Stopwatch runClock_;
    Stopwatch pauseClock_;
    bool paused_ = false;
    int timer_ = 0;
};

// Makes the eight connections between a worker and its dialog: the worker's reports, paused()
// and resumed() to the dialog (automatic, queued across threads), the dialog's paused(),
// resumed() and aborted() to the worker's pause(), resume() and abort() (direct).
void connectProgress(ProgressDialog* dialog, ProgressWorker* worker);

// Runs `job` on a new thread behind a modal ProgressDialog over `parent`, waits for the thread,
// prints "Finished processing in <s> sec (exit code <0|1>)" (0: the job succeeded) and rethrows
// the job's exception.
// `observer` (may be empty) gets the overall percentage on the job thread.
void runWithProgressDialog(QWidget* parent, const std::function<void(const ProgressCallback&)>& job,
                           const std::function<void(double)>& observer = {});
// The same for a job that gives its own result: false when it ran to its end without doing its
// work (a publish that packaged nothing), which the end line gives exit code 1 as a job that
// threw; returns that result.
bool runResultWithProgressDialog(QWidget* parent,
                                 const std::function<bool(const ProgressCallback&)>& job,
                                 const std::function<void(double)>& observer = {});

}  // namespace orb
