/*
 * Drives a server batch from a Qt dialog without blocking on the network. startBatch sends a
 * create or find request, and each reply comes back as a signal whose request id is looked up in
 * pendingRequests_ to learn what was asked. Once a reply names the batch, a timer polls its
 * status, and showStatus turns each answer into rows, title, buttons and outcome. Nearly all state
 * changes wait for such a status, so a click sends a request and the widgets follow what the
 * server reports. Every ending runs through closeWith, which stops the timer and the signals
 * before the modal loop ends. The command seam at the bottom builds one dialog per call and reads
 * its outcome afterwards.
 */
#include "dialogs/progress/network_progress_dialog.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/small_widgets.h"

#include "dialogs/progress/format_duration.h"
#include "dialogs/progress/network_progress_widget.h"
#include "dialogs/progress/task_names.h"
#include "foundation/log.h"
#include "gui/network/network_connection.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orb {

namespace {

// One slot shared by all dialogs. While it is empty, reject falls back to
// ProgressDialog::askCancel.
NetworkProgressDialog::Question& networkQuestion() {
    static NetworkProgressDialog::Question current;
    return current;
}

QString dialogText(const char* text) {
    return QCoreApplication::translate("NetworkProgressDialog", text);
}

// The project's path below the network root, '/'-separated; empty when it lies outside.
std::string pathBelowRoot(const std::string& project, const QString& root) {
    // With root /srv/root, the project /srv/root/sites/a.psx gives "sites/a.psx", while
    // /srv/elsewhere/a.psx gives "../elsewhere/a.psx" and is turned down below.
    const QString relative =
        QDir::cleanPath(QDir(root).relativeFilePath(QString::fromUtf8(project)));
    // The root itself (".") is no project. An absolute result means that no relative path exists,
    // as between two Windows drives. The slash in "../" matters: a folder named "..data" directly
    // below the root still counts as inside.
    if (relative.isEmpty() || relative == QStringLiteral(".") || QDir::isAbsolutePath(relative) ||
        relative == QStringLiteral("..") || relative.startsWith(QStringLiteral("../"))) {
        return {};
    }
    return relative.toUtf8().toStdString();
}

int& statusIntervalMs() {
    static int current = 1000;
    return current;
}

}  // namespace

int NetworkProgressDialog::setStatusInterval(int ms) {
    return std::exchange(statusIntervalMs(), std::max(ms, 1));
}

// Hands back the previous question so that a caller can put it back when done.
NetworkProgressDialog::Question NetworkProgressDialog::setQuestion(Question q) {
    Question old = std::move(networkQuestion());
    networkQuestion() = std::move(q);
    return old;
}

// Builds the form by hand and leaves it idle: no request goes out until startBatch. The object
// names are looked up from outside with findChild, so renaming one breaks those lookups.
NetworkProgressDialog::NetworkProgressDialog(QWidget* parent, NetworkConnection* connection)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      connection_(connection) {
    setObjectName(QStringLiteral("NetworkProgressDialog"));
    resize(357, 334);
    setWindowTitle(dialogText("Processing in progress..."));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    listJobs_ = new QListWidget(this);
    listJobs_->setObjectName(QStringLiteral("listJobs"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(dialogText("Priority:"), this);
    label->setObjectName(QStringLiteral("label"));
    comboPriority_ = new QComboBox(this);
    comboPriority_->setObjectName(QStringLiteral("comboPriority"));
    row->addWidget(label);
    row->addWidget(comboPriority_);
    widgetError_ = new QWidget(this);
    widgetError_->setObjectName(QStringLiteral("widgetError"));
    auto* errorLayout = new QVBoxLayout(widgetError_);
    errorLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* label2 = new QLabel(dialogText("Last error:"), widgetError_);
    label2->setObjectName(QStringLiteral("label_2"));
    editError_ = new QPlainTextEdit(widgetError_);
    editError_->setObjectName(QStringLiteral("editError"));
    editError_->setReadOnly(true);
    errorLayout->addWidget(label2);
    errorLayout->addWidget(editError_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    cancelButton_ = buttons->button(QDialogButtonBox::Cancel);
    minimizeButton_ = buttons->addButton(dialogText("Minimize"), QDialogButtonBox::ActionRole);
    pauseButton_ = buttons->addButton(dialogText("Pause"), QDialogButtonBox::ActionRole);
    disconnectButton_ = buttons->addButton(dialogText("Disconnect"), QDialogButtonBox::ActionRole);
    withoutDefaultButton(buttons);  // Return neither minimises, pauses nor disconnects
    layout->addWidget(listJobs_, 2);
    layout->addLayout(row);
    layout->addWidget(widgetError_, 1);
    layout->addWidget(buttons);
    widgetError_->hide();

    // The number travels as item data and is what the server gets; the text is only for show.
    // showStatus finds an entry by this number, so the values must cover -2 to 2 without gaps.
    const std::pair<const char*, int> kPriorities[] = {
        {"Highest", 2}, {"High", 1}, {"Normal", 0}, {"Low", -1}, {"Lowest", -2}};
    for (const auto& [text, value] : kPriorities) {
        comboPriority_->addItem(dialogText(text), value);
    }
    // Index 2 is "Normal", priority 0. Filling the box and choosing the entry happen before
    // currentIndexChanged is connected, so neither reaches onPriorityChanged.
    comboPriority_->setCurrentIndex(2);
    // Both act on the batch, so both wait for it: the priority for its id, Pause for a status.
    comboPriority_->setEnabled(false);
    pauseButton_->setEnabled(false);

    connect(buttons, &QDialogButtonBox::rejected, this, &NetworkProgressDialog::reject);
    connect(comboPriority_, &QComboBox::currentIndexChanged, this,
            &NetworkProgressDialog::onPriorityChanged);
    connect(pauseButton_, &QPushButton::clicked, this, &NetworkProgressDialog::onPauseClicked);
    connect(minimizeButton_, &QPushButton::clicked, this,
            &NetworkProgressDialog::onMinimizeClicked);
    connect(disconnectButton_, &QPushButton::clicked, this,
            &NetworkProgressDialog::onDisconnectClicked);
    // The parent can be any widget, so the signal is looked up by name at run time. The string
    // form of connect needs onParentRestored to stay a declared slot.
    if (parent != nullptr && parent->metaObject()->indexOfSignal("restored()") >= 0) {
        connect(parent, SIGNAL(restored()), this, SLOT(onParentRestored()));
    }
    taskNames_ = mainTaskNames();
}

NetworkProgressDialog::~NetworkProgressDialog() = default;

// The box hangs on the parent, not on this dialog, because a warning comes either before the
// dialog is shown or after closeWith has closed it. The message is the lookup key in the "Errors"
// context, so changing its wording detaches its translation.
void NetworkProgressDialog::warn(const char* message) {
    QMessageBox::warning(parentWidget(), messageBoxTitle(),
                         QCoreApplication::translate("Errors", message), QMessageBox::Ok);
}

// Set projectPath and tasks before calling. The checks run from the cheapest to the first one that
// sends something, and each failure shows one message. Only the project outside the root sets an
// outcome here; the other failures leave it at Running and are told by the return value.
bool NetworkProgressDialog::startBatch() {
    if (connection_ == nullptr) {
        logErr() << "Can't initialize network client" << std::endl;
        warn("Network failure");
        return false;
    }
    if (!connection_->isConnected()) {
        logErr() << "Can't connect to server" << std::endl;
        warn("Can't connect to server");
        return false;
    }
    const std::string path = pathBelowRoot(projectPath, connection_->networkBasePath());
    if (path.empty()) {
        // The server resolves the path below its root: a path outside it names nothing there.
        outcome_ = Outcome::Refused;
        warn("The project is outside the network root folder");
        return false;
    }
    // The reply signals are connected before the request goes out. The request's id is filed only
    // after the send returns, and the handlers drop a reply whose id is not filed, so a reply has
    // to arrive later than that.
    connect(connection_, &NetworkConnection::batchIdReceived, this,
            &NetworkProgressDialog::onBatchId);
    connect(connection_, &NetworkConnection::batchStatusReceived, this,
            &NetworkProgressDialog::onStatus);
    connect(connection_, &NetworkConnection::requestSucceeded, this,
            &NetworkProgressDialog::onSucceeded);
    connect(connection_, &NetworkConnection::requestFailed, this, &NetworkProgressDialog::onFailed);
    if (tasks != nullptr) {
        const int id = connection_->sendCreateBatch(path, *tasks);
        if (id == -1) {
            warn("Can't send create batch request");
            return false;
        }
        pendingRequests_[id] = CreateBatch;
    } else {
        const int id = connection_->sendFindBatch(path);
        if (id == -1) {
            warn("Can't send find batch request");
            return false;
        }
        pendingRequests_[id] = FindBatch;
    }
    batchId_ = -1;
    // Connected last: until here a lost link cannot run onDisconnected, so a failed send above
    // gives its own warning and nothing more.
    connect(connection_, &NetworkConnection::disconnected, this,
            &NetworkProgressDialog::onDisconnected);
    timer_ = startTimer(statusIntervalMs());
    return true;
}

// Other timers of the base class pass through. Ticks do nothing until a reply has named the batch.
void NetworkProgressDialog::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) {
        QDialog::timerEvent(event);
        return;
    }
    if (batchId_ == -1 || connection_ == nullptr) {
        return;
    }
    // A slow server is not flooded: with a tick each second and a reply that takes 3.5 seconds,
    // the three ticks in between send nothing and the fourth asks again. An error reply also
    // removes the entry, so polling goes on after it.
    const bool statusOutstanding =
        std::any_of(pendingRequests_.begin(), pendingRequests_.end(),
                    [](const auto& entry) { return entry.second == Status; });
    if (statusOutstanding) {
        return;
    }
    const int id = connection_->sendGetBatchStatus(batchId_);
    // Nothing is filed for a failed send, so the next tick simply tries again.
    if (id == -1) {
        logErr() << "Can't send status request" << std::endl;
        return;
    }
    pendingRequests_[id] = Status;
}

void NetworkProgressDialog::onBatchId(int requestId, int batchId) {
    const auto it = pendingRequests_.find(requestId);
    if (requestId < 0 || it == pendingRequests_.end()) {
        return;
    }
    // The kind is copied and the entry erased before anything is done with the reply: the iterator
    // is dead after the erase, and the handling may open a message box, whose event loop can
    // deliver further signals.
    const int kind = it->second;
    pendingRequests_.erase(it);
    if (batchId < 0) {
        failed(kind, QString());  // as an error reply
        return;
    }
    if (kind == CreateBatch) {
        // The id must be stored first, since both the abort and the resume below address the batch
        // through batchId_.
        gotBatchId(batchId);
        if (abortWanted_) {
            sendAbort();  // cancelled while the batch was being made: never start it
            return;
        }
        const int id = connection_->sendResumeBatch(batchId_);
        if (id == -1) {
            // Close first, then warn: closeWith cuts the timer and the connection's signals, so
            // nothing reaches this dialog while the message box runs its event loop.
            closeWith(Outcome::Refused, false);
            warn("Can't send resume batch request");
            return;
        }
        // A batch that was just created needs this resume to start; one that was found is left in
        // the state the server holds.
        pendingRequests_[id] = ResumeAfterCreate;
    } else if (kind == FindBatch) {
        gotBatchId(batchId);
        if (abortWanted_) {
            sendAbort();
        }
    }
}

// From here on the timer polls, and priority changes and Pause have a batch to act on.
void NetworkProgressDialog::gotBatchId(int batchId) {
    batchId_ = batchId;
    comboPriority_->setEnabled(true);
}

void NetworkProgressDialog::onFailed(int requestId, const QString& message) {
    const auto it = pendingRequests_.find(requestId);
    if (requestId < 0 || it == pendingRequests_.end()) {
        return;  // a reply the dialog does not wait for
    }
    const int kind = it->second;
    pendingRequests_.erase(it);
    failed(kind, message);
}

// Takes both error replies and a negative batch id, which arrives with an empty message. The entry
// is already gone from pendingRequests_.
void NetworkProgressDialog::failed(int kind, const QString& message) {
    switch (kind) {
        case CreateBatch: {
            closeWith(Outcome::Refused, false);
            // The server says why (a batch without tasks, the project's batch still running,
            // a task its nodes would refuse): the user sees it, not a bare refusal.
            const QLatin1String serverRefusal("Can't create batch");  // the server's own words
            // The server's English prefix is cut off so that the translated one can take its
            // place. "Can't create batch: the batch has no tasks" leaves "the batch has no tasks",
            // which is joined to the translation again. A message that is only the prefix leaves
            // nothing, and the refusal then stands without a colon. A message without the prefix
            // is kept whole.
            QString why = message;
            if (why.startsWith(serverRefusal)) {
                why = why.mid(serverRefusal.size());
                if (why.startsWith(QLatin1String(": "))) {
                    why = why.mid(2);
                }
            }
            const QString refusal = QCoreApplication::translate("Errors", "Can't create batch");
            const QString text = why.isEmpty() ? refusal : refusal + QLatin1String(": ") + why;
            logErr() << text.toStdString() << std::endl;
            // The reason is the server's text: shown as it is, never read as markup.
            QMessageBox box(QMessageBox::Warning, messageBoxTitle(), text, QMessageBox::Ok,
                            parentWidget());
            box.setTextFormat(Qt::PlainText);
            box.exec();
            break;
        }
        case FindBatch:
            // No message here: for waitForProject, finding no batch is a normal answer that lets
            // the project open.
            closeWith(Outcome::NoBatch, false);
            break;
        case Status:
            logErr() << "Can't get batch status" << std::endl;
            break;
        case Abort:
            // The abort did not reach the batch: offer Cancel again rather than lose it.
            logErr() << "Can't abort batch: " << message.toStdString() << std::endl;
            if (!finished_) {
                cancelButton_->setEnabled(true);
            }
            break;
        default:
            break;
    }
}

// Confirms resume and abort requests. An accepted abort does not end the dialog; the status that
// shows the batch aborted does. Erasing an unknown id does nothing.
void NetworkProgressDialog::onSucceeded(int requestId) {
    pendingRequests_.erase(requestId);
}

void NetworkProgressDialog::onStatus(int requestId, const ControlClient::BatchStatus& status) {
    const auto it = pendingRequests_.find(requestId);
    if (requestId < 0 || it == pendingRequests_.end()) {
        return;
    }
    pendingRequests_.erase(it);
    showStatus(status, requestId);
}

// Applies one status to the whole form. It runs again for each poll, so every step must give the
// same result when repeated with the same status.
void NetworkProgressDialog::showStatus(const ControlClient::BatchStatus& s, int requestId) {
    // Row i belongs to task i, so the server's order has to stay the same between statuses. Rows
    // are reused and added when missing, never removed.
    for (size_t i = 0; i < s.tasks.size(); ++i) {
        const int row = static_cast<int>(i);
        NetworkProgressWidget* widget = nullptr;
        if (row < listJobs_->count()) {
            widget =
                qobject_cast<NetworkProgressWidget*>(listJobs_->itemWidget(listJobs_->item(row)));
        }
        if (widget == nullptr) {
            widget = new NetworkProgressWidget;
            auto* item = new QListWidgetItem;
            item->setSizeHint(widget->sizeHint());
            // The item must be in the list before a widget can be set on it. The list then owns
            // both.
            listJobs_->addItem(item);
            listJobs_->setItemWidget(item, widget);
        }
        widget->setStatus(lookupTaskName(taskNames_, s.tasks[i].name), s.tasks[i]);
    }
    // The status, not the click, decides the label and enables the button again. paused_ records
    // which request the next click sends.
    if (s.status == Paused) {
        paused_ = true;
        pauseButton_->setText(dialogText("Resume"));
        pauseButton_->setEnabled(true);
    } else if (s.status == Pending || s.status == InProgress) {
        paused_ = false;
        pauseButton_->setText(dialogText("Pause"));
        pauseButton_->setEnabled(true);
    }
    switch (s.status) {
        case Completed:
            setWindowTitle(dialogText("Processing finished"));
            break;
        case Aborted:
            setWindowTitle(dialogText("Processing aborted"));
            break;
        case Paused:
            setWindowTitle(dialogText("Processing paused"));
            break;
        case Pending:
        case InProgress:
            setWindowTitle(dialogText("Processing in progress..."));
            break;
        default:
            break;
    }
    // A status asked for before the user's last change still carries the old priority.
    if (requestId > lastPriorityRequest_) {
        // A value outside the box's range shows as its nearest end: 5 becomes 2, "Highest".
        // Without the clamp, findData would return -1 and leave the box blank.
        const int priority = std::clamp(s.priority, -2, 2);
        if (comboPriority_->currentData().toInt() != priority) {
            const QSignalBlocker quiet(comboPriority_);  // the server's value: nothing to send
            comboPriority_->setCurrentIndex(comboPriority_->findData(priority));
        }
    }
    // Follows the pause handling above. With finished_ set, Cancel turns into Close and reject no
    // longer asks. The button is enabled again because the reject that sent the abort had disabled
    // it.
    if (s.status == Aborted || s.status == Completed) {
        finished_ = true;
        outcome_ = s.status == Completed ? Outcome::Completed : Outcome::Aborted;
        pauseButton_->setText(dialogText("Pause"));
        pauseButton_->setEnabled(false);
        cancelButton_->setText(dialogText("Close"));
        cancelButton_->setEnabled(true);
    }
    // An errorTime of 0 means no error. Once shown, the panel stays, even if a later status
    // carries none.
    if (s.errorTime != 0) {
        const QString text = formatBatchError(s, lookupTaskName(taskNames_, s.errorTask));
        // Setting the same text at each poll would throw away the user's selection and scroll
        // position.
        if (editError_->toPlainText() != text) {
            editError_->setPlainText(text);
        }
        widgetError_->show();
    }
}

// The reply is not tracked in pendingRequests_; the next status tells whether the change took
// hold.
void NetworkProgressDialog::onPriorityChanged(int index) {
    if (batchId_ == -1 || connection_ == nullptr) {
        return;
    }
    const int id =
        connection_->sendSetBatchPriority(batchId_, comboPriority_->itemData(index).toInt());
    // If the send failed, the old id stays, so the next status moves the box back to the server's
    // value.
    if (id != -1) {
        lastPriorityRequest_ = id;
    }
}

// Sends the opposite of the last status shown. Neither request is tracked, so their replies are
// ignored.
void NetworkProgressDialog::onPauseClicked() {
    if (batchId_ == -1 || connection_ == nullptr) {
        return;
    }
    (void)(paused_ ? connection_->sendResumeBatch(batchId_)
                   : connection_->sendPauseBatch(batchId_));
    pauseButton_->setEnabled(false);  // until the next status shows what the server holds
}

void NetworkProgressDialog::onMinimizeClicked() {
    // Minimises the top-level window that holds the parent, not the modal dialog itself. Without a
    // parent nothing happens.
    if (QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
        window->showMinimized();
    }
}

void NetworkProgressDialog::onParentRestored() {}

// No abort is sent, so the batch goes on at the server.
void NetworkProgressDialog::onDisconnectClicked() {
    closeWith(Outcome::Disconnected, true);
}

void NetworkProgressDialog::onDisconnected() {
    if (finished_ && outcome_ == Outcome::Completed) {
        closeWith(Outcome::Completed, true);  // the results are there; the link no longer matters
        return;
    }
    closeWith(Outcome::Disconnected, true);
    warn("Disconnected from server");
}

// Sets the outcome before the dialog ends, because callers read it right after exec. A zero timer_
// means no timer is running, so calling this before startBatch or twice does no harm.
void NetworkProgressDialog::closeWith(Outcome outcome, bool accepted) {
    outcome_ = outcome;
    if (timer_ != 0) {
        killTimer(timer_);
        timer_ = 0;
    }
    if (connection_ != nullptr) {
        QObject::disconnect(connection_, nullptr, this, nullptr);
    }
    if (accepted) {
        // Named with QDialog:: on purpose: the overrides in this class call closeWith, and a plain
        // call would come back here.
        QDialog::accept();
    } else {
        QDialog::reject();
    }
}

// Ignored while the batch runs; afterwards it keeps the outcome the last status set.
void NetworkProgressDialog::accept() {
    if (finished_) {
        closeWith(outcome_, true);
    }
}

// Needs batchId_ to be known. After a successful send Cancel stays disabled until a status ends
// the batch or the abort is refused; a failed send enables it at once.
void NetworkProgressDialog::sendAbort() {
    const int id = connection_ != nullptr ? connection_->sendAbortBatch(batchId_) : -1;
    if (id == -1) {
        logErr() << "Can't send abort request" << std::endl;
        abortWanted_ = false;
        cancelButton_->setEnabled(true);
        return;
    }
    abortWanted_ = false;
    pendingRequests_[id] = Abort;
}

// Cancel, Escape and the window's close button all arrive here. While the batch runs this only
// asks for an abort, and the dialog stays open until a status confirms the end.
void NetworkProgressDialog::reject() {
    if (finished_) {
        closeWith(outcome_, false);
        return;
    }
    // The disabled button doubles as the mark of an abort in progress, so Escape cannot ask a
    // second time.
    if (!cancelButton_->isEnabled()) {
        return;  // an abort is on its way
    }
    const QString text = dialogText("You are going to cancel processing.\nAre you sure?");
    const bool yes =
        networkQuestion() ? networkQuestion()(this, text) : ProgressDialog::askCancel(this, text);
    if (!yes) {
        return;
    }
    cancelButton_->setEnabled(false);
    // The create or find reply is still due. onBatchId sees the flag and sends the abort then.
    if (batchId_ == -1) {
        abortWanted_ = true;  // sent as soon as the server names the batch
        return;
    }
    sendAbort();
}

DialogCommandNetwork::DialogCommandNetwork(NetworkConnection* connection, QWidget* parent)
    : connection_(connection), parent_(parent) {}

bool DialogCommandNetwork::isEnabled() const {
    return connection_ != nullptr && connection_->isEnabled();
}

bool DialogCommandNetwork::isConnected() const {
    return connection_ != nullptr && connection_->isConnected();
}

// Empty without a connection.
std::string DialogCommandNetwork::networkBasePath() const {
    return connection_ != nullptr ? connection_->networkBasePath().toUtf8().toStdString()
                                  : std::string();
}

bool DialogCommandNetwork::processBatch(const std::string& projectPath,
                                        const std::vector<NetworkTask>& tasks) {
    NetworkProgressDialog dialog(parent_, connection_);
    dialog.projectPath = projectPath;
    // Borrowing the caller's list is enough, since exec returns only after the dialog has closed.
    dialog.tasks = &tasks;
    if (!dialog.startBatch()) {
        return false;
    }
    dialog.exec();
    // The outcome decides, not exec's result: Disconnect also closes the dialog as accepted.
    return dialog.outcome() == NetworkProgressDialog::Outcome::Completed;
}

bool DialogCommandNetwork::waitForProject(const std::string& projectPath) {
    // Checked here as well as in startBatch, because startBatch would show a warning, and opening
    // a project without a usable server path is no error.
    if (connection_ == nullptr || !connection_->isConnected() ||
        pathBelowRoot(projectPath, connection_->networkBasePath()).empty()) {
        return true;
    }
    NetworkProgressDialog dialog(parent_, connection_);
    // tasks stays null, which makes startBatch look for the project's existing batch instead of
    // creating one.
    dialog.projectPath = projectPath;
    if (!dialog.startBatch()) {
        return false;
    }
    dialog.exec();
    return !dialog.isDisconnected();
}

}  // namespace orb
