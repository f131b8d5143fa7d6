#include "monitor/monitor_widget.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "foundation/testing/log_capture.h"
#include "monitor/batch_details_dialog.h"
#include "monitor/main_window.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_server.h"
#include "network/protocol/dispatch_client.h"
#include "network/protocol/dispatch_server.h"
#include "network/protocol/network_server.h"
#include "network/protocol/testing/thread_crypto_watch.h"
#include "settings/testing/scratch_settings.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// The monitor as a person uses it, against a real control server with a node on 127.0.0.1, a
// server that never answers, and one that refuses the secret.

namespace orb {
namespace monitor_widget_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kSecret = "monitor secret";

void ensureMonitorApplication() {
    static bool once = [] {
        testing::ensureApplication();
        QCoreApplication::setOrganizationName("Kestrin");
        QCoreApplication::setApplicationName("Monitor");
        // The settings of the test go to the process's scratch folder, never the user's.
        testing::useScratchSettings();
        return true;
    }();
    (void)once;
}

class IdleNode : public Node {
  public:
    bool isIdle() override { return true; }
    bool run(const std::shared_ptr<Workitem>&) override { return false; }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> workitem() override { return nullptr; }
    std::shared_ptr<NodeError> lastError() override { return nullptr; }
    size_t errorCount() override { return 0; }
    std::string hostname() override { return "idle:4711"; }
    std::string version() override { return "1.2.6"; }
};

// A control server that never answers a pauseBatch request (and answers the rest), counting
// what it was asked.
class HangingServer : public NetworkServer {
  public:
    ~HangingServer() override { stop(); }

    std::atomic<int> listBatchesRequests{0};
    std::atomic<int> pauseRequests{0};

    // Ends the connections that wait for a pause's reply, which never comes: the client's wait
    // ends with the connection.
    void dropWaiting() {
        std::lock_guard<std::mutex> guard(lock_);
        for (Session* s : waiting_) {
            s->close();
        }
    }

  protected:
    void onMessage(Session* session, const Json::Value& request) override {
        const std::string method = request["method"].asString();
        if (method == "listBatches") {
            ++listBatchesRequests;
        }
        if (method != "pauseBatch") {
            (void)session->send(handler_.handleRequest(request));
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_.insert(session);
            ++pauseRequests;
        }
    }
    void onDisconnect(Session* session) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_.erase(session);
        }
        NetworkServer::onDisconnect(session);
    }

  private:
    std::mutex lock_;
    std::set<Session*> waiting_;  // alive: each leaves in its onDisconnect
    BatchScheduler scheduler_;
    ControlServer handler_{&scheduler_};
};

MonitorWorkerOptions quickOptions(unsigned int replyTimeoutMs = 3000) {
    MonitorWorkerOptions o;
    o.pollIntervalMs = 100;
    o.replyTimeoutMs = replyTimeoutMs;
    o.transport.connectTimeoutMs = 2000;
    o.transport.handshakeTimeoutMs = 2000;
    return o;
}

// Opens the context menu of `tree` at the row `row`, as a right click does, and chooses the entry
// at the menu path (a submenu's title, then its entry) while the menu runs.
void chooseFromContextMenu(QTreeWidget* tree, int row, const QStringList& path) {
    bool chosen = false;
    EXPECT_TRUE(testing::withContextMenu(*tree, tree->model()->index(row, 0), [&](QMenu& menu) {
        QAction* entry = testing::menuEntry(menu, path);
        if (entry != nullptr) {
            chosen = true;
            menu.close();
            entry->trigger();  // a dialog it opens runs here, as from the menu
        }
    }));
    EXPECT_TRUE(chosen) << path.join(" > ").toStdString();
}

struct Running {
    BatchScheduler scheduler;
    ControlServer server{&scheduler};
    ControlClient client;  // the test's own look at the server's state

    Running() {
        server.setSecret(kSecret);
        EXPECT_TRUE(server.bind("127.0.0.1:0", 5840));
        server.start();
        scheduler.addNode(std::make_shared<IdleNode>());
        client.setSecret(kSecret);
        client.setReplyTimeout(3000);
        EXPECT_TRUE(client.connect(address(), 5840));
        NetworkTask task("BuildDem", {});
        task.chunks = {0};
        EXPECT_EQ(client.createBatch("sites/a.psx", {task}), 0);
    }
    ~Running() {
        client.disconnect();
        server.stop();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }
    ControlClient::BatchStatus batch() {
        ControlClient::BatchStatus status;
        EXPECT_TRUE(client.getBatchStatus(0, status));
        return status;
    }
    ControlClient::NodeInfo node() {
        ControlClient::NodeList nodes;
        EXPECT_TRUE(client.listNodes(nodes));
        return nodes.empty() ? ControlClient::NodeInfo{} : nodes.front();
    }
};

// The text of a cell, empty when the row is not there (a cycle whose list request failed).
QString cell(QTreeWidget* tree, int row, int column) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

void connectTo(Monitor& monitor, const std::string& address) {
    // The host text carries the port, which wins over the port field.
    monitor.findChild<QLineEdit*>("editHost")->setText(QString::fromStdString(address));
    QTest::mouseClick(monitor.findChild<QPushButton*>("buttonConnect"), Qt::LeftButton);
}

TEST(Monitor, ListsNodesAndBatchesAndSteersTheServer) {
    ensureMonitorApplication();
    testing::LogCapture log;
    Running run;
    Monitor monitor(nullptr, quickOptions());
    monitor.worker().secret = kSecret;
    monitor.show();
    auto* batches = monitor.findChild<QTreeWidget*>("treeBatches");
    auto* nodes = monitor.findChild<QTreeWidget*>("treeNodes");
    auto* button = monitor.findChild<QPushButton*>("buttonConnect");
    connectTo(monitor, run.address());
    EXPECT_EQ(button->text(), "Disconnect");
    ASSERT_TRUE(testing::waitUntil(
        [&] { return batches->topLevelItemCount() == 1 && nodes->topLevelItemCount() == 1; }));
    EXPECT_EQ(batches->topLevelItem(0)->text(1), "sites/a.psx");  // below the network root
    EXPECT_EQ(batches->topLevelItem(0)->text(3), "Paused");       // a new batch starts paused
    EXPECT_EQ(batches->topLevelItem(0)->text(4), "Normal");
    EXPECT_EQ(nodes->topLevelItem(0)->text(1), "idle (1.2.6)");
    EXPECT_EQ(nodes->topLevelItem(0)->text(4), "");  // no work item

    chooseFromContextMenu(batches, 0, {"Set Priority", "High"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.batch().priority == 1; }));
    ASSERT_TRUE(testing::waitUntil([&] { return cell(batches, 0, 4) == "High"; })) << log.out();
    chooseFromContextMenu(batches, 0, {"Resume"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.batch().status != Paused; }));
    chooseFromContextMenu(batches, 0, {"Pause"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.batch().status == Paused; }));
    chooseFromContextMenu(nodes, 0, {"Set Priority", "Lowest"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.node().priority == -2; }));
    chooseFromContextMenu(nodes, 0, {"Pause"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.node().status == Paused; }));

    // The details dialog fills from the watched batch's status while it is open.
    bool detailsSeen = false;
    std::string detailsHeader;
    // The dialog opens inside the menu's action.
    testing::onNextModal<BatchDetailsDialog>([&](BatchDetailsDialog& dialog) {
        auto* path = dialog.findChild<QLineEdit*>("editPath");
        auto* jobs = dialog.findChild<QListWidget*>("listJobs");
        if (!testing::waitUntil(
                [&] { return path->text() == "sites/a.psx" && jobs->count() == 1; })) {
            dialog.reject();  // never filled: closed so that the test ends
            return;
        }
        detailsSeen = true;
        auto* row = qobject_cast<TaskStatusWidget*>(jobs->itemWidget(jobs->item(0)));
        detailsHeader = row != nullptr ? row->headerText().toStdString() : "";
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    chooseFromContextMenu(batches, 0, {"Details..."});
    EXPECT_TRUE(detailsSeen);
    EXPECT_THAT(detailsHeader, HasSubstr("Build DEM (0/1 completed"));

    chooseFromContextMenu(batches, 0, {"Abort"});
    ASSERT_TRUE(testing::waitUntil([&] { return run.batch().status == Aborted; }));
    // The server archives a finished batch: it leaves the list, and the row goes.
    ASSERT_TRUE(testing::waitUntil([&] { return batches->topLevelItemCount() == 0; }));

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
    EXPECT_FALSE(monitor.isConnected());
    EXPECT_EQ(nodes->topLevelItemCount(), 1);  // the lists keep their last content
    EXPECT_EQ(QSettings().value("main/network_host").toString().toStdString(), run.address());
}

// Connecting elsewhere starts from empty lists: nothing of the previous server's stays, whether
// the new one lists other rows or cannot be reached at all.
TEST(Monitor, RowsOfThePreviousServerClearOnANewConnection) {
    ensureMonitorApplication();
    testing::LogCapture log;
    auto first = std::make_unique<Running>();
    Running second;  // a batch of its own, a node of its own
    NetworkTask task("BuildDem", {});
    task.chunks = {0};
    ASSERT_EQ(second.client.createBatch("sites/other/b.psx", {task}), 1);
    Monitor monitor(nullptr, quickOptions());
    monitor.worker().secret = kSecret;
    auto* batches = monitor.findChild<QTreeWidget*>("treeBatches");
    auto* nodes = monitor.findChild<QTreeWidget*>("treeNodes");
    auto* button = monitor.findChild<QPushButton*>("buttonConnect");
    connectTo(monitor, first->address());
    // The batch and node lists are answered by separate requests: wait for both.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return cell(batches, 0, 1) == "sites/a.psx" && nodes->topLevelItemCount() == 1; }));
    QTest::mouseClick(button, Qt::LeftButton);  // Disconnect
    ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
    EXPECT_EQ(batches->topLevelItemCount(), 1);  // kept until the next connection

    connectTo(monitor, second.address());
    EXPECT_EQ(batches->topLevelItemCount(), 0);
    EXPECT_EQ(nodes->topLevelItemCount(), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return batches->topLevelItemCount() == 2; }));
    EXPECT_EQ(cell(batches, 0, 1), "sites/a.psx");
    EXPECT_EQ(cell(batches, 1, 1), "sites/other/b.psx");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));

    // A server that is gone: the failed connection shows no rows of the last one.
    const std::string gone = first->address();
    first.reset();
    testing::answerNextMessageBox(QMessageBox::Ok);
    connectTo(monitor, gone);
    EXPECT_EQ(batches->topLevelItemCount(), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
    EXPECT_EQ(batches->topLevelItemCount(), 0);
    EXPECT_EQ(nodes->topLevelItemCount(), 0);
}

TEST(Monitor, RefusesAWrongSecretWithAMessage) {
    ensureMonitorApplication();
    testing::LogCapture log;
    Running run;
    Monitor monitor(nullptr, quickOptions());
    monitor.worker().secret = "not the secret";
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    connectTo(monitor, run.address());
    auto* button = monitor.findChild<QPushButton*>("buttonConnect");
    ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
    ASSERT_TRUE(testing::waitUntil([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message.toStdString(), "Can't connect to server");
    EXPECT_THAT(log.out(), HasSubstr("can't connect to server"));
    EXPECT_EQ(monitor.findChild<QTreeWidget*>("treeNodes")->topLevelItemCount(), 0);
}

// The worker waits for the pause's reply until the server drops the connection, which the test
// does only after the interface's calls have returned: an interface that waited for the server
// would be held until the worker's reply time (a minute) ran out, and the worker's failure would
// be printed before the calls return.
TEST(Monitor, StaysResponsiveWhileTheServerDoesNotAnswer) {
    ensureMonitorApplication();
    testing::LogCapture log;
    HangingServer server;
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const unsigned int replyTimeoutMs = 60000;
    std::thread dropper;
    for (const bool closeWhileHanging : {false, true}) {
        Monitor monitor(nullptr, quickOptions(replyTimeoutMs));
        monitor.worker().secret = kSecret;
        auto* button = monitor.findChild<QPushButton*>("buttonConnect");
        log.clear();
        connectTo(monitor, address);
        ASSERT_TRUE(testing::waitUntil(
            [&] { return log.out().find("connected to") != std::string::npos; }));
        const int polled = server.listBatchesRequests;
        ASSERT_TRUE(testing::waitUntil([&] { return server.listBatchesRequests > polled; }));
        const int paused = server.pauseRequests;
        monitor.worker().postCommand(MonitorWorker::PauseBatch, 0, 0);
        // The worker now waits for the pause's reply.
        ASSERT_TRUE(testing::waitUntil([&] { return server.pauseRequests > paused; }));
        monitor.worker().setWatchedBatch(0);
        monitor.worker().postCommand(MonitorWorker::ResumeBatch, 0, 0);
        if (!closeWhileHanging) {
            QTest::mouseClick(button, Qt::LeftButton);  // Disconnect
        }
        EXPECT_THAT(log.out(), Not(HasSubstr("can't pause batch")))
            << "the interface waited for the server";
        if (closeWhileHanging) {
            // Destroyed connected while the worker waits: the destructor waits for the worker,
            // which goes on once the connection ends.
            dropper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                server.dropWaiting();
            });
            break;
        }
        server.dropWaiting();
        ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
        EXPECT_THAT(log.out(), HasSubstr("can't pause batch"));
    }
    if (dropper.joinable()) {
        dropper.join();
    }
}

// The worker runs on a QThread, whose wait() returns before the thread's exit destructors run, and
// the program may end right after its window has closed: libcrypto's teardown at exit frees what
// its per-thread state needs, so a worker that left that state to its exit destructors crashed
// the program as it ended (seen as the monitor's tests dying after the last one passed). Each run
// is a thread of its own: a reconnection's too.
TEST(Monitor, ItsWorkerLeavesNoLibcryptoStateToItsExit) {
    ensureMonitorApplication();
    ASSERT_EQ(testing::ThreadCryptoWatch::unavailable(), "");
    testing::LogCapture log;
    testing::ThreadCryptoWatch watch;
    {
        Running run;
        Monitor monitor(nullptr, quickOptions());
        monitor.worker().secret = kSecret;
        auto* batches = monitor.findChild<QTreeWidget*>("treeBatches");
        auto* button = monitor.findChild<QPushButton*>("buttonConnect");
        for (int round = 0; round < 2; ++round) {
            connectTo(monitor, run.address());
            ASSERT_TRUE(testing::waitUntil([&] { return batches->topLevelItemCount() == 1; }))
                << log.out();
            QTest::mouseClick(button, Qt::LeftButton);  // Disconnect
            ASSERT_TRUE(testing::waitUntil([&] { return button->text() == "Connect"; }));
        }
        connectTo(monitor, run.address());  // and destroyed while connected
        ASSERT_TRUE(testing::waitUntil([&] { return batches->topLevelItemCount() == 1; }));
    }
    ASSERT_TRUE(watch.waitForOthersToEnd(10000));
    EXPECT_THAT(watch.othersSeen(), Contains("monitor worker"));
    EXPECT_THAT(watch.leftToExit(), IsEmpty());
}

TEST(Monitor, RewritesRowsInPlace) {
    ensureMonitorApplication();
    Monitor monitor;
    auto* batches = monitor.findChild<QTreeWidget*>("treeBatches");
    auto* nodes = monitor.findChild<QTreeWidget*>("treeNodes");
    ControlClient::BatchList list(3);
    for (int i = 0; i < 3; ++i) {
        list[i].batch_id = 10 + i;
        list[i].path = "projects/site/b" + std::to_string(i) + ".orx";
    }
    list[0].path = "plain.orx";
    list[0].status = Ready;  // no word in the batch list
    list[0].priority = 3;
    list[1].task.name = "AlignCameras";
    list[1].task.status = InProgress;
    list[1].task.progress = 45.34;
    list[1].task.time_elapsed = 65;
    list[1].task.time_left = 10;
    list[1].task.nodes_active = 2;
    list[1].task.nodes_waiting = 1;
    list[2].task.name = "MysteryTask";
    list[2].task.status = InProgress;
    list[2].task.time_elapsed = 5;
    monitor.updateBatches(list);
    ASSERT_EQ(batches->topLevelItemCount(), 3);
    batches->setCurrentItem(batches->topLevelItem(1));
    struct Cell {
        int row;
        int column;
        const char* text;
    };
    const Cell kCells[] = {{0, 1, "plain.orx"},
                           {0, 3, ""},
                           {0, 4, "3"},
                           {0, 5, ""},
                           {0, 6, "Waiting..."},
                           {1, 1, "projects/site/b1.orx"},
                           {1, 5, "Align Photos (45.3%)"},
                           {1, 6, "00:01:05 / 00:00:10"},
                           {1, 8, "2/3"},
                           {2, 5, "MysteryTask (0.0%)"},
                           {2, 6, "00:00:05"}};
    for (const Cell& c : kCells) {
        EXPECT_EQ(batches->topLevelItem(c.row)->text(c.column).toStdString(), c.text)
            << c.row << "," << c.column;
    }
    EXPECT_EQ(batches->topLevelItem(2)->data(0, Qt::UserRole).toUInt(), 12u);
    list.resize(2);
    monitor.updateBatches(list);
    EXPECT_EQ(batches->topLevelItemCount(), 2);
    EXPECT_EQ(batches->currentItem(), batches->topLevelItem(1));  // selection stays on its row
    monitor.updateBatches({});
    EXPECT_EQ(batches->topLevelItemCount(), 0);

    ControlClient::NodeList nodeList(2);
    nodeList[0].hostname = "node7:915";
    nodeList[0].version = "1.2.6";
    nodeList[0].status = Ready;
    nodeList[0].batch_id = 3;
    nodeList[0].progress = 37.5;
    nodeList[0].errorTime = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    nodeList[0].errorBatchId = 3;
    nodeList[0].errorMessage = "disk full";
    nodeList[1].hostname = "plainhost";
    nodeList[1].status = 9;
    monitor.updateNodes(nodeList);
    EXPECT_EQ(nodes->topLevelItem(0)->text(1).toStdString(), "node7 (1.2.6)");
    EXPECT_EQ(nodes->topLevelItem(0)->text(2).toStdString(), "Ready");
    EXPECT_EQ(nodes->topLevelItem(0)->text(5).toStdString(), "37.5%");
    EXPECT_THAT(nodes->topLevelItem(0)->text(7).toStdString(), HasSubstr("] #3: disk full"));
    EXPECT_EQ(nodes->topLevelItem(0)->text(7).size(), QString("[hh:mm:ss] #3: disk full").size());
    EXPECT_EQ(nodes->topLevelItem(1)->text(1).toStdString(), "plainhost");
    EXPECT_EQ(nodes->topLevelItem(1)->text(2).toStdString(), "");
    EXPECT_EQ(nodes->topLevelItem(1)->text(4).toStdString(), "");  // batch_id -1
    EXPECT_EQ(nodes->topLevelItem(1)->text(5).toStdString(), "");
}

// The darkest grey of the pixels of `rect` in `image` (0 black, 255 white).
int darkest(const QImage& image, const QRect& rect) {
    int low = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.rect().contains(x, y)) {
                low = std::min(low, qGray(image.pixel(x, y)));
            }
        }
    }
    return low;
}

// A node of another build than the registered node's, refused "Version mismatch" each time it
// connects, is listed below the server's nodes, greyed, with its address and version, "Refused",
// its count of refusals and the reason with both versions; a right click on it offers nothing to
// steer. The window's grab is written to the folder ORB_DIALOG_SHOTS names, to look at.
TEST(Monitor, ListsRefusedNodesGreyedWithTheReasonAndTheVersions) {
    ensureMonitorApplication();
    testing::LogCapture log;
    BatchScheduler scheduler;
    DispatchServer dispatch(&scheduler);
    dispatch.setSecret(kSecret);
    ASSERT_TRUE(dispatch.bind("127.0.0.1:0", 5841));
    dispatch.start();
    ControlServer control(&scheduler);
    control.setSecret(kSecret);
    ASSERT_TRUE(control.bind("127.0.0.1:0", 5840));
    control.start();
    const std::string dispatchAddress = "127.0.0.1:" + std::to_string(dispatch.port());
    DispatchClient registered;
    registered.setSecret(kSecret);
    registered.setVersion(2, 1, 0, 7);
    ASSERT_TRUE(registered.connect(dispatchAddress, 5841));
    DispatchClient other;  // another build, refused at each connection
    other.setSecret(kSecret);
    other.setVersion(2, 1, 0, 9);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(other.connect(dispatchAddress, 5841));
    }
    EXPECT_THAT(log.out(), HasSubstr("registration failed: Version mismatch"));

    Monitor monitor(nullptr, quickOptions());
    monitor.worker().secret = kSecret;
    monitor.resize(1100, 400);
    monitor.show();
    auto* nodes = monitor.findChild<QTreeWidget*>("treeNodes");
    connectTo(monitor, "127.0.0.1:" + std::to_string(control.port()));
    ASSERT_TRUE(testing::waitUntil([&] { return nodes->topLevelItemCount() == 2; })) << log.out();
    QTreeWidgetItem* node = nodes->topLevelItem(0);
    QTreeWidgetItem* refused = nodes->topLevelItem(1);
    EXPECT_EQ(node->text(1).toStdString(), "127.0.0.1 (2.1.0.7)");
    EXPECT_FALSE(node->isDisabled());
    EXPECT_EQ(refused->text(0).toStdString(), "");
    EXPECT_EQ(refused->text(1).toStdString(), "127.0.0.1 (2.1.0.9)");
    EXPECT_EQ(refused->text(2).toStdString(), "Refused");
    EXPECT_EQ(refused->text(6).toStdString(), "2");
    EXPECT_THAT(refused->text(7).toStdString(),
                ::testing::EndsWith("] Version mismatch: this node 2.1.0.9, the registered nodes "
                                    "2.1.0.7"));
    EXPECT_TRUE(refused->isDisabled());
    EXPECT_FALSE(testing::withContextMenu(*nodes, nodes->model()->index(1, 0), [](QMenu&) {}))
        << "a refused node offered a menu";

    // Greyed as a person sees it: its text is lighter than the registered node's.
    for (int c = 0; c < nodes->columnCount(); ++c) {
        nodes->resizeColumnToContents(c);
    }
    QCoreApplication::processEvents();
    const QImage shot = monitor.grab().toImage();
    const QPoint origin = nodes->viewport()->mapTo(&monitor, QPoint(0, 0));
    const QRect nodeText = nodes->visualItemRect(node).translated(origin);
    const QRect refusedText = nodes->visualItemRect(refused).translated(origin);
    EXPECT_GT(darkest(shot, refusedText), darkest(shot, nodeText) + 40)
        << darkest(shot, refusedText) << " against " << darkest(shot, nodeText);
    if (const QByteArray folder = qgetenv("ORB_DIALOG_SHOTS"); !folder.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromUtf8(folder) + QStringLiteral("/monitor_refused.png")));
    }
    monitor.close();
    registered.disconnect();
}

TEST(BatchDetailsDialog, ReusesRowsAndKeepsAnUnchangedError) {
    ensureMonitorApplication();
    BatchDetailsDialog dialog;
    auto* jobs = dialog.findChild<QListWidget*>("listJobs");
    auto* error = dialog.findChild<QPlainTextEdit*>("editError");
    auto* errorArea = dialog.findChild<QWidget*>("widgetError");
    ControlClient::BatchStatus status;
    status.path = "a/b.psx";
    status.tasks.resize(3);
    status.tasks[0].name = "BuildModel";
    status.tasks[1].name = "AddPhotos";
    status.tasks[2].name = "Unknown";
    dialog.setBatchStatus(status);
    ASSERT_EQ(jobs->count(), 3);
    EXPECT_TRUE(errorArea->isHidden());
    QWidget* first = jobs->itemWidget(jobs->item(0));
    auto header = [&](int row) {
        return qobject_cast<TaskStatusWidget*>(jobs->itemWidget(jobs->item(row)))
            ->headerText()
            .toStdString();
    };
    EXPECT_THAT(header(1), HasSubstr("Add Photos ("));
    EXPECT_THAT(header(2), HasSubstr("Unknown ("));
    status.tasks.resize(2);
    status.tasks[0].items_done = 5;
    status.errorTime = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch() - 86400);
    status.errorMessage = "node lost";
    dialog.setBatchStatus(status);
    EXPECT_EQ(jobs->count(), 3);
    EXPECT_EQ(jobs->itemWidget(jobs->item(0)), first);
    EXPECT_THAT(header(0), HasSubstr("(5/0 completed"));
    EXPECT_THAT(header(2), HasSubstr("Unknown ("));  // kept
    EXPECT_FALSE(errorArea->isHidden());
    const std::string line = error->toPlainText().toStdString();
    EXPECT_EQ(line.size(), std::string("[dd.MM.yyyy hh:mm:ss] node lost").size()) << line;
    error->selectAll();
    dialog.setBatchStatus(status);  // the same error: the text (and its selection) untouched
    EXPECT_TRUE(error->textCursor().hasSelection());
    status.errorTime = 0;
    dialog.setBatchStatus(status);
    EXPECT_EQ(error->toPlainText().toStdString(), line);
    // An error of a work item names its task under the monitor's title, and its chunk.
    status.errorTime = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    status.errorMessage = "Nothing to export: the chunk has no camera station with aligned cameras";
    status.errorTask = "ExportPanorama";
    status.errorChunk = 1;
    dialog.setBatchStatus(status);
    EXPECT_THAT(error->toPlainText().toStdString(),
                ::testing::EndsWith("] Export Panorama on chunk 1: Nothing to export: the chunk "
                                    "has no camera station with aligned cameras"));
}

TEST(MonitorMainWindow, StoresItsGeometryWhenClosed) {
    ensureMonitorApplication();
    QSettings().remove("geometry");
    {
        MonitorMainWindow window;
        EXPECT_EQ(window.windowTitle(), "Kestrin Network Monitor");
        window.resize(701, 503);
        window.show();
        window.close();
    }
    EXPECT_FALSE(QSettings().value("geometry").toByteArray().isEmpty());
    MonitorMainWindow again;
    EXPECT_EQ(again.size(), QSize(701, 503));
}

// Help > About shows the program's picture above its name: the drawing the monitor compiles in,
// 32 pixels square, as the box shows it (its dark blue ground), not an empty label.
TEST(MonitorMainWindow, TheAboutBoxShowsTheProgramsPicture) {
    ensureMonitorApplication();
    MonitorMainWindow window;
    window.show();
    QAction* about = nullptr;
    for (QAction* entry : window.menuBar()->actions()) {
        for (QAction* item : entry->menu() ? entry->menu()->actions() : QList<QAction*>()) {
            about = item->text() == "About Monitor..." ? item : about;
        }
    }
    ASSERT_NE(about, nullptr);
    QSize size;
    int ground = -1;
    testing::WhenShown shown("AboutDialog", [&](QDialog& d) {
        auto* label = d.findChild<QLabel*>("labelIcon");
        ASSERT_NE(label, nullptr);
        size = label->pixmap().size();
        const QImage shot = label->grab().toImage();
        ground = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                ground += std::abs(c.red() - 0x1d) + std::abs(c.green() - 0x3c) +
                                      std::abs(c.blue() - 0x5a) <
                                  24
                              ? 1
                              : 0;
            }
        }
        d.accept();
    });
    about->trigger();
    EXPECT_EQ(shown.seen, 1);
    EXPECT_EQ(size, QSize(32, 32));
    EXPECT_GT(ground, 32 * 32 / 4);
}

}  // namespace monitor_widget_test
}  // namespace orb
