/*
 * Shows a server's batches and nodes in two tables and sends the user's commands back to it. A
 * worker object living in its own thread does the talking: its signals reach the update functions
 * as queued calls, so the widgets are touched in the interface thread alone. Connecting stores
 * host and port, hands them to the worker and starts the thread; when the thread ends, finish()
 * returns the button to its first state. The tables keep ids in their rows, the context menus copy
 * an id into a member, and the command slots post that id to the worker.
 */
#include "monitor/monitor_widget.h"

#include "dialogs/progress/format_duration.h"
#include "dialogs/progress/task_names.h"
#include "monitor/batch_details_dialog.h"
#include "monitor/monitor_settings.h"
#include "network/protocol/network_server.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>

namespace orb {

namespace {

QString monitorText(const char* text) {
    return QCoreApplication::translate("Monitor", text);
}

// Looks a status up by its position in the list: 1 gives "Working". `highest` is the last status
// that makes sense for the caller and must not exceed 5, the last index; a number outside 0 to
// `highest` gives an empty text, so with 4 a status of 5 shows nothing.
QString statusWord(int status, int highest) {
    static const char* const kWords[] = {"Pending", "Working", "Completed",
                                         "Paused",  "Aborted", "Ready"};
    return status >= 0 && status <= highest ? QString::fromLatin1(kWords[status]) : QString();
}

// Covers the same five values that the priority menus send. A number outside -2 to 2 is shown as
// it is, so 3 appears as "3".
QString priorityWord(int priority) {
    switch (priority) {
        case -2:
            return monitorText("Lowest");
        case -1:
            return monitorText("Low");
        case 0:
            return monitorText("Normal");
        case 1:
            return monitorText("High");
        case 2:
            return monitorText("Highest");
        default:
            return QString::number(priority);
    }
}

}  // namespace

// The table is made at the first call and kept until the program ends, so its words stay in the
// language that was loaded then. updateBatches falls back to the raw name when the result is
// empty.
QString taskDisplayName(const std::string& name) {
    static const TaskNameTable table = monitorTaskNames();
    return lookupTaskName(table, name);
}

// Changes the row count at the end of the table and leaves the earlier items in place, so a
// refresh does not rebuild rows that remain. New rows are blank; the callers fill them. A negative
// count is treated as 0.
void setTopLevelItemCount(QTreeWidget* tree, int count) {
    count = std::max(count, 0);
    while (tree->topLevelItemCount() > count) {
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here. Going
        // from five rows to three takes index 3 twice, as the rows behind it move up.
        delete tree->takeTopLevelItem(count);
    }
    while (tree->topLevelItemCount() < count) {
        tree->addTopLevelItem(new QTreeWidgetItem);
    }
}

Monitor::Monitor(QWidget* parent, MonitorWorkerOptions options)
    : QWidget(parent), worker_(std::move(options)) {
    // Has to come first: the lines below use the widgets it creates.
    setupUi();
    QSettings settings;
    editHost_->setText(setting::kMonitorHost.value(settings));
    spinPort_->setValue(setting::kMonitorPort.value(settings));
    for (QTreeWidget* tree : {treeBatches_, treeNodes_}) {
        tree->setRootIsDecorated(false);
        // Makes the table emit customContextMenuRequested with the click position, from which the
        // menu slots find the row.
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    connect(treeNodes_, &QTreeWidget::customContextMenuRequested, this,
            &Monitor::onContextMenuNodes);
    connect(treeBatches_, &QTreeWidget::customContextMenuRequested, this,
            &Monitor::onContextMenuBatches);
    connect(buttonConnect_, &QPushButton::clicked, this, &Monitor::onConnectClicked);
    // Signal arguments that cross threads are stored in the event queue, for which Qt needs their
    // types registered under the names used in the signals. It has to happen before the first
    // queued delivery, and once per process is enough.
    static std::once_flag registered;
    std::call_once(registered, [] {
        qRegisterMetaType<ControlClient::BatchList>("ControlClient::BatchList");
        qRegisterMetaType<ControlClient::NodeList>("ControlClient::NodeList");
        qRegisterMetaType<ControlClient::RefusedNodeList>("ControlClient::RefusedNodeList");
        qRegisterMetaType<ControlClient::BatchStatus>("ControlClient::BatchStatus");
    });
    // These connections choose their kind when the signal is emitted. Since the worker is moved to
    // its thread below, its signals are queued and the slots run in the interface thread.
    connect(&worker_, &MonitorWorker::batchesUpdated, this, &Monitor::updateBatches);
    connect(&worker_, &MonitorWorker::nodesUpdated, this, &Monitor::updateNodes);
    connect(&worker_, &MonitorWorker::refusedNodesUpdated, this, &Monitor::updateRefusedNodes);
    connect(&worker_, &MonitorWorker::error, this, &Monitor::error);
    // Direct, so the worker is told to stop at once in the interface thread; a queued call would
    // have to wait until the worker's thread returns to its event loop.
    connect(this, &Monitor::disconnected, &worker_, &MonitorWorker::disconnect,
            Qt::DirectConnection);
    thread_.setObjectName(QStringLiteral("monitor worker"));  // each run's thread, as tools list it
    // The thread emits started at each start, so every connect leads to a new run of the same
    // worker object, inside the worker's thread.
    connect(&thread_, &QThread::started, &worker_, &MonitorWorker::run);
    connect(&worker_, &MonitorWorker::finished, &thread_, &QThread::quit,
            Qt::DirectConnection);  // quit is thread-safe; the interface may be waiting
    // The widget lives in the interface thread, so finish() arrives there as a queued call after
    // the run has ended, whichever side ended it.
    connect(&thread_, &QThread::finished, this, &Monitor::finish);
    // Qt moves only objects without a parent to another thread, so the worker must not be given
    // one.
    worker_.moveToThread(&thread_);

    // The order of these labels fixes the column numbers that updateBatches writes to; a column
    // added here also needs a width below and a higher loop limit.
    treeBatches_->setHeaderLabels({monitorText("#"), monitorText("Project"), monitorText("Started"),
                                   monitorText("Status"), monitorText("Priority"),
                                   monitorText("Current Task"), monitorText("Elapsed / Left"),
                                   monitorText("Failures"), monitorText("Nodes")});
    // As above, for the columns that showNodes fills.
    treeNodes_->setHeaderLabels({monitorText("#"), monitorText("Host"), monitorText("Status"),
                                 monitorText("Priority"), monitorText("Batch #"),
                                 monitorText("Progress"), monitorText("Failures"),
                                 monitorText("Last Error")});
    // Widths are fractions of the header's default, so they follow the style and font. With a
    // default of 100 the batch columns get 50, 125, 125, 75, 75, 200, 125, 75 and 75 pixels.
    const int d = treeBatches_->header()->defaultSectionSize();
    const int batchWidths[] = {d / 2, 5 * d / 4, 5 * d / 4, 3 * d / 4, 3 * d / 4,
                               2 * d, 5 * d / 4, 3 * d / 4, 3 * d / 4};
    for (int c = 0; c < 9; ++c) {
        treeBatches_->setColumnWidth(c, batchWidths[c]);
    }
    const int nodeWidths[] = {d / 2,     5 * d / 4, 3 * d / 4, 3 * d / 4,
                              3 * d / 4, 3 * d / 4, 3 * d / 4, 3 * d / 4};
    for (int c = 0; c < 8; ++c) {
        treeNodes_->setColumnWidth(c, nodeWidths[c]);
    }
    (void)taskDisplayName({});  // fills the table now, in the language loaded at start
}

Monitor::~Monitor() {
    // A run may be waiting for the server: stop it and wait, so the thread never dies running.
    worker_.disconnect();
    // Ends the thread's event loop, and wait() then blocks until the thread is over. Both return
    // at once if it was not started. The worker and the thread are members, so neither may be in
    // use once this body ends.
    thread_.quit();
    thread_.wait();
}

void Monitor::setupUi() {
    // A name given by the owner beforehand is kept.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Monitor"));
    }
    resize(646, 566);
    setWindowTitle(QStringLiteral("Kestrin Network Monitor"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(monitorText("Host name:"), this);
    label->setObjectName(QStringLiteral("label"));
    editHost_ = new QLineEdit(this);
    editHost_->setObjectName(QStringLiteral("editHost"));
    auto* label2 = new QLabel(monitorText("Port:"), this);
    label2->setObjectName(QStringLiteral("label_2"));
    spinPort_ = new QSpinBox(this);
    spinPort_->setObjectName(QStringLiteral("spinPort"));
    spinPort_->setRange(0, 100000);
    buttonConnect_ = new QPushButton(monitorText("Connect"), this);
    buttonConnect_->setObjectName(QStringLiteral("buttonConnect"));
    row->addWidget(label);
    row->addWidget(editHost_);
    row->addWidget(label2);
    row->addWidget(spinPort_);
    row->addWidget(buttonConnect_);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    // Giving the splitter as parent is enough to add the table to it; the order of creation puts
    // the batches above the nodes.
    treeBatches_ = new QTreeWidget(splitter);
    treeBatches_->setObjectName(QStringLiteral("treeBatches"));
    treeNodes_ = new QTreeWidget(splitter);
    treeNodes_->setObjectName(QStringLiteral("treeNodes"));
    layout->addLayout(row);
    layout->addWidget(splitter);
}

// Takes the complete list each time. Row i shows batch i of that list, so a row may stand for
// another batch after an update and each cell, the id included, is written again.
void Monitor::updateBatches(const ControlClient::BatchList& batches) {
    setTopLevelItemCount(treeBatches_, static_cast<int>(batches.size()));
    for (size_t i = 0; i < batches.size(); ++i) {
        const ControlClient::BatchInfo& b = batches[i];
        const ControlClient::TaskProgress& t = b.task;
        QTreeWidgetItem* item = treeBatches_->topLevelItem(static_cast<int>(i));
        item->setText(0, QString::number(b.batch_id));
        // The number the context menu reads back; column 0's text is for display only.
        item->setData(0, Qt::UserRole, static_cast<unsigned int>(b.batch_id));
        // The path below the network root, as submitted: two projects of one name in different
        // folders stay apart.
        item->setText(1, QString::fromUtf8(b.path));
        item->setText(2, QDateTime::fromSecsSinceEpoch(b.time_started)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        // Capped at Aborted, so the word "Ready", which belongs to nodes, does not appear for a
        // batch.
        item->setText(3, statusWord(b.status, Aborted));
        item->setText(4, priorityWord(b.priority));
        // Stays empty for a batch without a current task. Otherwise it is the title and the
        // progress with one decimal: 42.5 gives "Title (42.5%)".
        QString current;
        if (!t.name.empty()) {
            QString title = taskDisplayName(t.name);
            if (title.isEmpty()) {
                title = QString::fromUtf8(t.name);
            }
            current = title + QStringLiteral(" (") + QString::number(t.progress, 'f', 1) +
                      QStringLiteral("%)");
        }
        item->setText(5, current);
        QString times;
        // A task that has not begun shows a waiting text in place of times. The remaining time is
        // added only while the task runs and the estimate is above zero; a finished task shows its
        // elapsed time alone.
        if (t.status == Pending) {
            times = monitorText("Waiting...");
        } else {
            times = formatDuration(t.time_elapsed);
            if (t.status == InProgress && t.time_left > 0) {
                times += QStringLiteral(" / ") + formatDuration(t.time_left);
            }
        }
        item->setText(6, times);
        item->setText(7, QString::number(t.nodes_failed));
        // Active nodes out of active and waiting ones: 3 active and 5 waiting give "3/8". The sum
        // is made in 64 bits so that two large counts cannot overflow.
        item->setText(8, QStringLiteral("%1/%2")
                             .arg(t.nodes_active)
                             .arg(qint64(t.nodes_active) + qint64(t.nodes_waiting)));
    }
}

// Accepted and refused nodes arrive in separate signals but share one table, so each list is kept
// and the table is redrawn from both whenever one of them changes.
void Monitor::updateNodes(const ControlClient::NodeList& nodes) {
    nodes_ = nodes;
    showNodes();
}

void Monitor::updateRefusedNodes(const ControlClient::RefusedNodeList& refused) {
    refused_ = refused;
    showNodes();
}

void Monitor::showNodes() {
    // Accepted nodes come first and refused ones follow. With three nodes and two refusals, rows 0
    // to 2 are nodes and rows 3 and 4 are refusals; a node joining later turns row 3 into a node
    // row, so both loops must reset what the other one sets.
    setTopLevelItemCount(treeNodes_, static_cast<int>(nodes_.size() + refused_.size()));
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const ControlClient::NodeInfo& n = nodes_[i];
        QTreeWidgetItem* item = treeNodes_->topLevelItem(static_cast<int>(i));
        item->setDisabled(false);  // the row may have shown a refused node
        item->setText(0, QString::number(n.node_id));
        item->setData(0, Qt::UserRole, static_cast<unsigned int>(n.node_id));
        QString host = QString::fromUtf8(peerHost(n.hostname));
        if (!n.version.empty()) {
            host += QStringLiteral(" (") + QString::fromUtf8(n.version) + QStringLiteral(")");
        }
        item->setText(1, host);
        item->setText(2, statusWord(n.status, Ready));
        item->setText(3, priorityWord(n.priority));
        // A batch id of -1 means that the node has no batch. The batch and progress cells are then
        // written as empty, since a reused row may still hold old values.
        const bool working = n.batch_id != -1;
        item->setText(4, working ? QString::number(n.batch_id) : QString());
        item->setText(5,
                      working ? QString::number(n.progress, 'f', 1) + QLatin1Char('%') : QString());
        item->setText(6, QString::number(n.error_count));
        QString lastError;
        // An error time of 0 means no error so far. Otherwise the cell holds the time stamp, the
        // batch and the message, in the form "stamp #12: message".
        if (n.errorTime != 0) {
            lastError = formatErrorStamp(n.errorTime) + QStringLiteral(" #") +
                        QString::number(n.errorBatchId) + QStringLiteral(": ") +
                        QString::fromUtf8(n.errorMessage);
        }
        item->setText(7, lastError);
    }
    for (size_t i = 0; i < refused_.size(); ++i) {
        const ControlClient::RefusedNodeInfo& r = refused_[i];
        QTreeWidgetItem* item = treeNodes_->topLevelItem(static_cast<int>(nodes_.size() + i));
        // Columns without a meaning for a refused node are cleared, because the row may have shown
        // an accepted one before.
        item->setText(0, QString());
        item->setData(0, Qt::UserRole, QVariant());  // no node to steer
        QString host = QString::fromUtf8(r.address);
        if (!r.version.empty()) {
            host += QStringLiteral(" (") + QString::fromUtf8(r.version) + QStringLiteral(")");
        }
        item->setText(1, host);
        item->setText(2, monitorText("Refused"));
        for (int c = 3; c <= 5; ++c) {
            item->setText(c, QString());
        }
        // Counts refusals here, where an accepted node shows its errors.
        item->setText(6, QString::number(r.count));
        QString why = formatErrorStamp(r.lastTime) + QLatin1Char(' ') + QString::fromUtf8(r.reason);
        if (!r.nodesVersion.empty()) {
            // The two texts are filled in by a single arg() call, so a percent marker inside the
            // first version string is not replaced by the second.
            why += monitorText(": this node %1, the registered nodes %2")
                       .arg(QString::fromUtf8(r.version), QString::fromUtf8(r.nodesVersion));
        }
        item->setText(7, why);
        item->setDisabled(true);  // greyed: not a node of the server
    }
}

// The box runs its own event loop until it is dismissed, so table updates and finish() can still
// arrive behind it.
void Monitor::error(const QString& message) {
    QMessageBox::warning(this, QStringLiteral("Kestrin Monitor"), message, QMessageBox::Ok);
}

// Runs after the thread has ended, by the user's wish or otherwise. The rows stay as last seen;
// they are cleared at the next connect.
void Monitor::finish() {
    connected_ = false;
    buttonConnect_->setText(monitorText("Connect"));
}

// One button serves both ways. connected_ means that a run has been started, not that the server
// has answered. After a click to disconnect it stays true until finish() comes, so a further click
// in between only repeats the stop request and cannot start a second run.
void Monitor::onConnectClicked() {
    if (connected_) {
        Q_EMIT disconnected();
        return;
    }
    // finish() may be handled a moment before the thread is completely gone. Waiting here matters
    // twice: start() does nothing on a thread still running, and the worker's host and port below
    // are written without a lock.
    thread_.wait();
    const QString host = editHost_->text();
    const int port = spinPort_->value();
    QSettings settings;
    // Stored at each attempt, whether or not the connection then succeeds, and shown again at the
    // next start.
    setting::kMonitorHost.setValue(settings, host);
    setting::kMonitorPort.setValue(settings, port);
    worker_.host = host.toUtf8().toStdString();
    worker_.port = port;
    // The rows of the previous server go: nothing it listed is known of this one.
    setTopLevelItemCount(treeBatches_, 0);
    setTopLevelItemCount(treeNodes_, 0);
    // Emptying the tables is not enough: the first node list of the new server would redraw the
    // old server's refused nodes from this stored copy, and the other way round.
    nodes_.clear();
    refused_.clear();
    thread_.start(QThread::InheritPriority);
    // finish() is a queued call to this same thread, so it cannot run before this function
    // returns. Even if the run fails at once, the button and connected_ are set here first and
    // reset afterwards.
    buttonConnect_->setText(monitorText("Disconnect"));
    connected_ = true;
}

void Monitor::onContextMenuNodes(const QPoint& at) {
    QTreeWidgetItem* item = treeNodes_->itemAt(at);
    if (item == nullptr || !item->data(0, Qt::UserRole).isValid()) {
        return;  // no row, or a refused node's, which the server does not steer
    }
    // The id is copied now because updates go on while the menu is open and may refill or delete
    // the row. The command slots use this copy and not the item.
    selectedNode_ = item->data(0, Qt::UserRole).toUInt();
    QMenu menu;
    menu.addAction(monitorText("Pause"), this, &Monitor::onContextPauseNode);
    menu.addAction(monitorText("Resume"), this, &Monitor::onContextResumeNode);
    menu.addAction(monitorText("Stop"), this, &Monitor::onContextStopNode);
    QMenu* priority = menu.addMenu(monitorText("Set Priority"));
    priority->addAction(monitorText("Highest"), this, &Monitor::onContextNodePriorityHighest);
    priority->addAction(monitorText("High"), this, &Monitor::onContextNodePriorityHigh);
    priority->addAction(monitorText("Normal"), this, &Monitor::onContextNodePriorityNormal);
    priority->addAction(monitorText("Low"), this, &Monitor::onContextNodePriorityLow);
    priority->addAction(monitorText("Lowest"), this, &Monitor::onContextNodePriorityLowest);
    // Opens at the mouse pointer, since exec() expects screen coordinates while `at` is relative
    // to the table. It returns when the menu closes.
    menu.exec(QCursor::pos());
}

void Monitor::onContextMenuBatches(const QPoint& at) {
    QTreeWidgetItem* item = treeBatches_->itemAt(at);
    if (item == nullptr) {
        return;
    }
    // Copied for the same reason as the node id: the row may show another batch by the time an
    // entry is chosen.
    selectedBatch_ = item->data(0, Qt::UserRole).toUInt();
    QMenu menu;
    menu.addAction(monitorText("Pause"), this, &Monitor::onContextPauseBatch);
    menu.addAction(monitorText("Resume"), this, &Monitor::onContextResumeBatch);
    menu.addAction(monitorText("Abort"), this, &Monitor::onContextAbortBatch);
    QMenu* priority = menu.addMenu(monitorText("Set Priority"));
    priority->addAction(monitorText("Highest"), this, &Monitor::onContextBatchPriorityHighest);
    priority->addAction(monitorText("High"), this, &Monitor::onContextBatchPriorityHigh);
    priority->addAction(monitorText("Normal"), this, &Monitor::onContextBatchPriorityNormal);
    priority->addAction(monitorText("Low"), this, &Monitor::onContextBatchPriorityLow);
    priority->addAction(monitorText("Lowest"), this, &Monitor::onContextBatchPriorityLowest);
    menu.addSeparator();
    menu.addAction(monitorText("Details..."), this, &Monitor::onContextBatchDetails);
    menu.exec(QCursor::pos());
}

// The ids travel as the unsigned numbers stored in the rows, passed on as the protocol's ints.
void Monitor::onContextPauseNode() {
    // The last argument carries the priority for the priority commands; pause, resume, stop and
    // abort pass 0.
    worker_.postCommand(MonitorWorker::PauseNode, static_cast<std::int32_t>(selectedNode_), 0);
}
void Monitor::onContextResumeNode() {
    worker_.postCommand(MonitorWorker::ResumeNode, static_cast<std::int32_t>(selectedNode_), 0);
}
void Monitor::onContextStopNode() {
    worker_.postCommand(MonitorWorker::StopNode, static_cast<std::int32_t>(selectedNode_), 0);
}
void Monitor::onContextNodePriorityHighest() {
    // The values 2 down to -2 in these slots must agree with priorityWord, which turns the number
    // the server reports back into the same word.
    worker_.postCommand(MonitorWorker::SetNodePriority, static_cast<std::int32_t>(selectedNode_),
                        2);
}
void Monitor::onContextNodePriorityHigh() {
    worker_.postCommand(MonitorWorker::SetNodePriority, static_cast<std::int32_t>(selectedNode_),
                        1);
}
void Monitor::onContextNodePriorityNormal() {
    worker_.postCommand(MonitorWorker::SetNodePriority, static_cast<std::int32_t>(selectedNode_),
                        0);
}
void Monitor::onContextNodePriorityLow() {
    worker_.postCommand(MonitorWorker::SetNodePriority, static_cast<std::int32_t>(selectedNode_),
                        -1);
}
void Monitor::onContextNodePriorityLowest() {
    worker_.postCommand(MonitorWorker::SetNodePriority, static_cast<std::int32_t>(selectedNode_),
                        -2);
}
// The batch commands mirror those for nodes but use selectedBatch_; the two selections are kept
// apart, so opening one menu does not change the target of the other.
void Monitor::onContextPauseBatch() {
    worker_.postCommand(MonitorWorker::PauseBatch, static_cast<std::int32_t>(selectedBatch_), 0);
}
void Monitor::onContextResumeBatch() {
    worker_.postCommand(MonitorWorker::ResumeBatch, static_cast<std::int32_t>(selectedBatch_), 0);
}
void Monitor::onContextAbortBatch() {
    worker_.postCommand(MonitorWorker::AbortBatch, static_cast<std::int32_t>(selectedBatch_), 0);
}
void Monitor::onContextBatchPriorityHighest() {
    worker_.postCommand(MonitorWorker::SetBatchPriority, static_cast<std::int32_t>(selectedBatch_),
                        2);
}
void Monitor::onContextBatchPriorityHigh() {
    worker_.postCommand(MonitorWorker::SetBatchPriority, static_cast<std::int32_t>(selectedBatch_),
                        1);
}
void Monitor::onContextBatchPriorityNormal() {
    worker_.postCommand(MonitorWorker::SetBatchPriority, static_cast<std::int32_t>(selectedBatch_),
                        0);
}
void Monitor::onContextBatchPriorityLow() {
    worker_.postCommand(MonitorWorker::SetBatchPriority, static_cast<std::int32_t>(selectedBatch_),
                        -1);
}
void Monitor::onContextBatchPriorityLowest() {
    worker_.postCommand(MonitorWorker::SetBatchPriority, static_cast<std::int32_t>(selectedBatch_),
                        -2);
}

// Watches one batch for as long as the dialog is open. The signal is connected before the watch is
// set, so the first status already finds its receiver.
void Monitor::onContextBatchDetails() {
    auto* dialog = new BatchDetailsDialog(this);
    connect(&worker_, &MonitorWorker::batchStatusUpdated, dialog,
            &BatchDetailsDialog::setBatchStatus);
    worker_.setWatchedBatch(static_cast<int>(selectedBatch_));
    // Blocks here, but its nested event loop keeps delivering the worker's queued statuses to the
    // dialog and the lists to the tables.
    dialog->exec();
    // -1 stands for no batch and ends the watch. Deleting the dialog then removes its connection,
    // and a status still queued for it is dropped by Qt.
    worker_.setWatchedBatch(-1);
    delete dialog;
}

}  // namespace orb
