#pragma once

// NetworkProgressDialog: the modal dialog through which the desktop interface hands a batch of
// tasks to the network processing server, or attaches to the batch the server already runs for
// the open project, and follows it to its end: one status row per task (NetworkProgressWidget),
// the batch's priority, its last error, Pause/Resume, Cancel (abort), Minimize and Disconnect
// (leave the batch running). DialogCommandNetwork puts it behind the command framework's
// network seam, so a command's network run goes through it.
//
//   NetworkProgressDialog dialog(mainWindow, connection);
//   dialog.projectPath = workspace.path;        // absolute; sent relative to the network root
//   dialog.tasks = &tasks;                      // null: find the project's batch instead
//   if (dialog.startBatch()) dialog.exec();
//   if (dialog.outcome() == NetworkProgressDialog::Outcome::Completed) reloadProject();
//
// Requests go through the connection, which answers each by signal with its id; the dialog never
// waits on the network. At most one getBatchStatus is outstanding, asked once a second (the
// status interval) once the batch id is known. Pause, Cancel and the priority act on a known batch
// only: Pause stays disabled until a status has arrived and the priority until the id is known; a
// Cancel confirmed before the id is known aborts the batch as soon as the id arrives, and a Cancel
// whose request fails is offered again. A status asked for before the user's last priority change
// does not move the priority box, and showing a status never sends a priority.
//
// Outcome: Completed only when a status showed the batch completed; Aborted, Refused (the server
// refused the batch, or the project lies outside the network root), NoBatch (no batch for the
// project), Disconnected (Disconnect, or the connection was lost) otherwise. Only Completed means
// that results arrived. Texts in the context "NetworkProgressDialog", messages in "Errors".
//
// Owns: its form. Borrows: the connection and the task list, which outlive the dialog.
// Threads: the interface thread only. Fails: warnings in message boxes, as the outcome says.

#include "commands/framework/abstract_command.h"
#include "network/protocol/control_client.h"
#include "network/protocol/protocol_records.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace orb {

class NetworkConnection;

class NetworkProgressDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Outcome { Running, Completed, Aborted, Refused, NoBatch, Disconnected };

    // `connection` may be null (startBatch then says "Network failure").
    NetworkProgressDialog(QWidget* parent, NetworkConnection* connection);
    ~NetworkProgressDialog() override;

    // The tasks of a new batch; null finds the batch the server holds for the project.
    const std::vector<NetworkTask>* tasks = nullptr;
    // The project's absolute path; the batch is named by its path relative to the network root.
    std::string projectPath;

    // Sends the first request; false (with a message shown) when the dialog must not be shown.
    bool startBatch();

    Outcome outcome() const { return outcome_; }
    bool isDisconnected() const { return outcome_ == Outcome::Disconnected; }
    int batchId() const { return batchId_; }

    // The question asked before aborting; true for Yes. The default shows a QMessageBox.
    using Question = std::function<bool(QWidget* parent, const QString& text)>;
    static Question setQuestion(Question question);
    // The time between status requests of the dialogs opened from now on, in milliseconds
    // (1000 by default; values below 1 read as 1); returns the previous one. Tests shorten it.
    static int setStatusInterval(int ms);

    void accept() override;
    void reject() override;

  protected Q_SLOTS:
    void onPriorityChanged(int index);
    void onPauseClicked();
    void onMinimizeClicked();
    void onDisconnectClicked();
    void onParentRestored();
    void onDisconnected();

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    enum Kind { CreateBatch = 0, FindBatch = 1, ResumeAfterCreate = 3, Abort = 4, Status = 9 };

    void onBatchId(int requestId, int batchId);
    void onStatus(int requestId, const ControlClient::BatchStatus& status);
    void onSucceeded(int requestId);
    void onFailed(int requestId, const QString& message);
    void failed(int kind, const QString& message);
    void gotBatchId(int batchId);
    void showStatus(const ControlClient::BatchStatus& status, int requestId);
    void sendAbort();
    void closeWith(Outcome outcome, bool accepted);
    void warn(const char* message);

    NetworkConnection* connection_;
    Outcome outcome_ = Outcome::Running;
    bool paused_ = false;
    bool finished_ = false;
    bool abortWanted_ = false;
    int batchId_ = -1;
    int lastPriorityRequest_ = -1;
    int timer_ = 0;
    std::map<int, int> pendingRequests_;
    std::map<std::string, QString> taskNames_;
    QListWidget* listJobs_ = nullptr;
    QComboBox* comboPriority_ = nullptr;
    QWidget* widgetError_ = nullptr;
    QPlainTextEdit* editError_ = nullptr;
    QPushButton* minimizeButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// The command framework's network seam over the interface's connection: each batch is followed
// in a NetworkProgressDialog over `parent`; processBatch is true only for a completed batch.
// waitForProject is the wait before a project opens: without a connection, or for a project
// outside the network root (no batch of the server can name it), true at once; otherwise the
// dialog finds the project's batch and follows it, and the result is false only when the user
// disconnected or the connection was lost (no batch found, one that ended or one cancelled
// give true: the project opens as it is on disk).
// Borrows: the connection and the parent, which outlive it.
class DialogCommandNetwork : public CommandNetwork {
  public:
    DialogCommandNetwork(NetworkConnection* connection, QWidget* parent);

    bool isEnabled() const override;
    bool isConnected() const override;
    std::string networkBasePath() const override;
    bool processBatch(const std::string& projectPath,
                      const std::vector<NetworkTask>& tasks) override;
    bool waitForProject(const std::string& projectPath);

  private:
    NetworkConnection* connection_;
    QWidget* parent_;
};

}  // namespace orb
