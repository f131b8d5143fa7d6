#pragma once

// Monitor: the working area of the monitor program: a connection row (host, port, Connect) above
// the server's batches and processing nodes, refreshed once a second by the MonitorWorker on its
// own thread. Context menus on both lists post the worker's commands (pause, resume, abort or
// stop, priorities); the batch menu also opens the batch details dialog, which the worker keeps
// up to date while it is open.
//
// Conventions: the lists are rewritten row by row, never sorted, so the selection and the scroll
// position stay on their row index, and emptied when a new connection starts (the last content
// stays after a disconnection); column 0 of each row holds the batch or node id under
// Qt::UserRole, and the batch list's "Project" column the project's path below the network root.
// Below the registered nodes the node list shows the nodes the server refused lately, greyed
// (disabled rows without an id, and no context menu): the address and the version the node
// claimed, "Refused", the count of its refusals, and under "Last Error" the latest refusal's
// time and reason with the registered nodes' version it differs from.
// Settings kMonitorHost and kMonitorPort (monitor_settings.h) are read at construction and
// written at each connect. Texts in the context "Monitor".
//
// Owns: the worker and its thread. Closing the widget while connected stops the run and waits for
// the thread (at most the worker's reply time-out), so no running thread is ever destroyed.
// Threads: the interface thread; only the worker's queue calls cross to the worker.
// Fails: the worker's failures are shown in a warning box titled "Kestrin Monitor".

#include "monitor/monitor_worker.h"

#include <QThread>
#include <QWidget>

#include <string>

class QLineEdit;
class QPoint;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace orb {

// The monitor's title for a task name; empty for a name its table lacks.
QString taskDisplayName(const std::string& name);
// Brings `tree` to exactly `count` top-level items, removing from the end or appending empty ones.
void setTopLevelItemCount(QTreeWidget* tree, int count);

class Monitor : public QWidget {
    Q_OBJECT

  public:
    explicit Monitor(QWidget* parent = nullptr, MonitorWorkerOptions options = {});
    // Stops a run in progress and waits for the worker thread.
    ~Monitor() override;

    bool isConnected() const { return connected_; }
    // For tests and the main window: the worker (its queue and watched batch).
    MonitorWorker& worker() { return worker_; }

  Q_SIGNALS:
    void disconnected();

  public Q_SLOTS:
    void updateBatches(const orb::ControlClient::BatchList& batches);
    void updateNodes(const orb::ControlClient::NodeList& nodes);
    void updateRefusedNodes(const orb::ControlClient::RefusedNodeList& refused);
    void error(const QString& message);
    void finish();
    void onContextMenuNodes(const QPoint& at);
    void onContextMenuBatches(const QPoint& at);
    void onConnectClicked();
    void onContextPauseNode();
    void onContextResumeNode();
    void onContextStopNode();
    void onContextNodePriorityHighest();
    void onContextNodePriorityHigh();
    void onContextNodePriorityNormal();
    void onContextNodePriorityLow();
    void onContextNodePriorityLowest();
    void onContextPauseBatch();
    void onContextResumeBatch();
    void onContextAbortBatch();
    void onContextBatchPriorityHighest();
    void onContextBatchPriorityHigh();
    void onContextBatchPriorityNormal();
    void onContextBatchPriorityLow();
    void onContextBatchPriorityLowest();
    void onContextBatchDetails();

  private:
    void setupUi();
    // Rewrites the node list: the registered nodes, then the refused ones.
    void showNodes();

    bool connected_ = false;
    unsigned int selectedNode_ = 0;
    unsigned int selectedBatch_ = 0;
    QThread thread_;
    MonitorWorker worker_;
    QLineEdit* editHost_ = nullptr;
    QSpinBox* spinPort_ = nullptr;
    QPushButton* buttonConnect_ = nullptr;
    QTreeWidget* treeBatches_ = nullptr;
    QTreeWidget* treeNodes_ = nullptr;
    ControlClient::NodeList nodes_;  // the last lists, shown together
    ControlClient::RefusedNodeList refused_;
};

}  // namespace orb
