#include "dialogs/progress/network_progress_dialog.h"

#include "dialogs/progress/network_progress_widget.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "foundation/testing/log_capture.h"
#include "gui/network/network_connection.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_server.h"
#include "network/protocol/task_queue.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

// The network progress dialog as a person uses it, over the interface's real connection to a
// real control server on 127.0.0.1 with a node whose work the test finishes.

namespace orb {
namespace network_progress_dialog_test {

const char* kSecret = "dialog secret";

// A node that takes one work item and finishes it when the test says so.
class HeldNode : public Node {
  public:
    bool isIdle() override { return !workitem(); }
    bool run(const std::shared_ptr<Workitem>& item) override {
        std::lock_guard lock(mutex_);
        item_ = item;
        return true;
    }
    // The work stops and is handed back, as a node's dispatch session reports it.
    bool abort() override {
        std::shared_ptr<Workitem> item;
        {
            std::lock_guard lock(mutex_);
            item = std::move(item_);
        }
        if (item) {
            item->failed();
        }
        return true;
    }
    std::shared_ptr<Workitem> workitem() override {
        std::lock_guard lock(mutex_);
        return item_;
    }
    std::shared_ptr<NodeError> lastError() override { return nullptr; }
    size_t errorCount() override { return 0; }
    std::string hostname() override { return "held"; }
    std::string version() override { return "1"; }
    // Finishes the item the node holds; false when it holds none.
    bool finish() {
        std::shared_ptr<Workitem> item;
        {
            std::lock_guard lock(mutex_);
            item = std::move(item_);
        }
        if (!item) {
            return false;
        }
        item->finished();
        return true;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<Workitem> item_;
};

// Closes the dialog when a scripted step fails, so that the test ends instead of waiting.
struct CloseOnExit {
    QDialog* dialog;
    ~CloseOnExit() {
        if (dialog != nullptr && dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
        }
    }
};

// Statuses ten times a second instead of once, so that the tests wait less for the next one.
struct QuickStatuses {
    int old = NetworkProgressDialog::setStatusInterval(100);
    ~QuickStatuses() { NetworkProgressDialog::setStatusInterval(old); }
};

struct Served {
    QuickStatuses quick;
    BatchScheduler scheduler;
    ControlServer server{&scheduler};
    std::shared_ptr<HeldNode> node = std::make_shared<HeldNode>();
    QTemporaryDir settingsDir;
    std::unique_ptr<NetworkConnection> connection;
    ControlClient client;

    Served() {
        testing::ensureApplication();
        setenv("ORB_NETWORK_SECRET", kSecret, 1);
        unsetenv("ORB_NETWORK_SECRET_FILE");
        server.setSecret(kSecret);
        EXPECT_TRUE(server.bind("127.0.0.1:0", 5840));
        server.start();
        scheduler.addNode(node);
        QSettings settings(settingsDir.filePath("net.ini"), QSettings::IniFormat);
        settings.setValue("main/network/enable", true);
        settings.setValue("main/network/host", "127.0.0.1");
        settings.setValue("main/network/port", server.port());
        settings.setValue("main/network/root_path", "/srv/root");
        connection = std::make_unique<NetworkConnection>();
        connection->loadSettings(settings);
        EXPECT_TRUE(testing::waitUntil([&] { return connection->isConnected(); }));
        client.setSecret(kSecret);
        EXPECT_TRUE(client.connect("127.0.0.1:" + std::to_string(server.port()), 5840));
    }
    ~Served() {
        connection.reset();
        client.disconnect();
        server.stop();
    }
    ControlClient::BatchStatus batch(int id) {
        ControlClient::BatchStatus status;
        EXPECT_TRUE(client.getBatchStatus(id, status));
        return status;
    }
};

std::vector<NetworkTask> demTasks() {
    NetworkTask task("BuildDem", {});
    task.chunks = {0};
    return {task};
}

QPushButton* button(QWidget* dialog, const char* text) {
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

TEST(NetworkProgressDialog, FollowsABatchPausesAndCancelsIt) {
    testing::LogCapture log;
    Served served;
    DialogCommandNetwork network(served.connection.get(), nullptr);
    const auto tasks = demTasks();
    bool scripted = false;
    testing::onNextModal<NetworkProgressDialog>([&](NetworkProgressDialog& modal) {
        auto* dialog = &modal;
        CloseOnExit guard{dialog};
        auto* pause = button(dialog, "Pause");
        auto* combo = dialog->findChild<QComboBox*>("comboPriority");
        auto* jobs = dialog->findChild<QListWidget*>("listJobs");
        EXPECT_FALSE(pause->isEnabled());  // nothing to pause before the server named the batch
        ASSERT_TRUE(testing::waitUntil([&] { return pause->isEnabled() && jobs->count() == 1; }))
            << log.all() << " id " << dialog->batchId() << " rows " << jobs->count() << " batches "
            << [&] {
                   ControlClient::BatchList l;
                   return served.client.listBatches(l) ? int(l.size()) : -1;
               }();
        const int id = dialog->batchId();
        EXPECT_NE(served.batch(id).status, Paused);  // created paused, resumed by the dialog
        auto* row = qobject_cast<NetworkProgressWidget*>(jobs->itemWidget(jobs->item(0)));
        EXPECT_THAT(row->headerText().toStdString(), ::testing::HasSubstr("Build DEM (0/1"));

        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Up);  // Normal -> High
        EXPECT_EQ(combo->currentText(), "High");
        ASSERT_TRUE(testing::waitUntil([&] { return served.batch(id).priority == 1; }));
        // Three more statuses, at least two of them asked after the change: none may undo it.
        QSignalSpy statuses(served.connection.get(), &NetworkConnection::batchStatusReceived);
        ASSERT_TRUE(testing::waitUntil([&] { return statuses.count() >= 3; }, 5000));
        EXPECT_EQ(combo->currentText(), "High");

        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] { return served.batch(id).status == Paused; }));
        ASSERT_TRUE(testing::waitUntil([&] { return pause->text() == "Resume"; }));
        EXPECT_EQ(dialog->windowTitle(), "Processing paused");

        testing::answerNextMessageBox(QMessageBox::Yes);
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] {
            return dialog->windowTitle() == "Processing aborted";
        })) << log.all()
            << " server " << served.batch(id).status << " title "
            << dialog->windowTitle().toStdString();
        QPushButton* close = button(dialog, "Close");
        ASSERT_NE(close, nullptr);
        EXPECT_FALSE(pause->isEnabled());
        scripted = true;
        QTest::mouseClick(close, Qt::LeftButton);
    });
    // An aborted batch brought no results: the command must not reload as if it had.
    EXPECT_FALSE(network.processBatch("/srv/root/sites/a.psx", tasks));
    EXPECT_TRUE(scripted);
}

TEST(NetworkProgressDialog, CompletedBatchIsTheOnlySuccess) {
    testing::LogCapture log;
    Served served;
    DialogCommandNetwork network(served.connection.get(), nullptr);
    const auto tasks = demTasks();
    testing::onNextModal<NetworkProgressDialog>([&](NetworkProgressDialog& modal) {
        auto* dialog = &modal;
        CloseOnExit guard{dialog};
        ASSERT_TRUE(testing::waitUntil([&] { return served.node->finish(); }, 8000));
        ASSERT_TRUE(
            testing::waitUntil([&] { return dialog->windowTitle() == "Processing finished"; }));
        QTest::keyClick(dialog, Qt::Key_Escape);  // Close, without a question
    });
    EXPECT_TRUE(network.processBatch("/srv/root/sites/b.psx", tasks));
}

TEST(NetworkProgressDialog, CancelBeforeTheBatchIsNamedAbortsItOnceNamed) {
    testing::LogCapture log;
    Served served;
    const auto tasks = demTasks();
    NetworkProgressDialog dialog(nullptr, served.connection.get());
    dialog.projectPath = "/srv/root/c.psx";
    dialog.tasks = &tasks;
    const auto old =
        NetworkProgressDialog::setQuestion([](QWidget*, const QString&) { return true; });
    ASSERT_TRUE(dialog.startBatch());
    dialog.reject();  // Cancel confirmed while the createBatch reply is still on its way
    NetworkProgressDialog::setQuestion(old);
    testing::runSoon([&] {
        CloseOnExit guard{&dialog};
        ASSERT_TRUE(
            testing::waitUntil([&] { return dialog.windowTitle() == "Processing aborted"; }));
        dialog.reject();
    });
    dialog.exec();
    EXPECT_EQ(dialog.outcome(), NetworkProgressDialog::Outcome::Aborted);
    EXPECT_EQ(served.batch(dialog.batchId()).status, Aborted);
}

TEST(NetworkProgressDialog, RefusesAndClosesAsTheServerAnswers) {
    testing::LogCapture log;
    Served served;
    const auto tasks = demTasks();
    DialogCommandNetwork network(served.connection.get(), nullptr);
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    EXPECT_FALSE(network.processBatch("/srv/elsewhere/a.psx", tasks));  // outside the root
    EXPECT_EQ(message.toStdString(), "The project is outside the network root folder");

    // No batch for the project: the dialog closes by itself, without a message.
    NetworkProgressDialog find(nullptr, served.connection.get());
    find.projectPath = "/srv/root/none.psx";
    ASSERT_TRUE(find.startBatch());
    find.exec();
    EXPECT_EQ(find.outcome(), NetworkProgressDialog::Outcome::NoBatch);

    // Disconnect leaves the batch running and reports no success.
    testing::onNextModal<NetworkProgressDialog>([&](NetworkProgressDialog& modal) {
        auto* dialog = &modal;
        CloseOnExit guard{dialog};
        ASSERT_TRUE(testing::waitUntil([&] { return dialog->batchId() >= 0; }));
        QTest::mouseClick(button(dialog, "Disconnect"), Qt::LeftButton);
    });
    EXPECT_FALSE(network.processBatch("/srv/root/d.psx", tasks));
    ControlClient::BatchList list;
    ASSERT_TRUE(served.client.listBatches(list));
    EXPECT_EQ(list.size(), 1u);

    // A batch the server refuses: the user reads the server's reason, as plain text (a path
    // with markup in it shows its markup), and the log keeps it.
    ASSERT_GE(served.client.createBatch("<b>f</b>.psx", tasks), 0);
    struct Refusal {
        std::string project;
        std::vector<NetworkTask> tasks;
        std::string message;
    };
    const Refusal refusals[] = {
        {"/srv/root/e.psx", {}, "Can't create batch: the batch has no tasks"},
        {"/srv/root/d.psx", tasks,
         "Can't create batch: batch 0 of d.psx is in progress; the project takes another batch "
         "once it is completed or aborted"},
        {"/srv/root/<b>f</b>.psx", tasks,
         "Can't create batch: batch 1 of <b>f</b>.psx is paused; the project takes another "
         "batch once it is completed or aborted"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        Qt::TextFormat format = Qt::RichText;
        message.clear();
        testing::onNextModal<QMessageBox>([&](QMessageBox& box) {
            message = box.text();
            format = box.textFormat();
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
        });
        EXPECT_FALSE(network.processBatch(r.project, r.tasks));
        EXPECT_EQ(message.toStdString(), r.message);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_THAT(log.err(), ::testing::HasSubstr(r.message + "\n"));
    }
    ASSERT_TRUE(served.client.listBatches(list));
    EXPECT_EQ(list.size(), 2u);

    NetworkProgressDialog none(nullptr, nullptr);
    message.clear();
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    EXPECT_FALSE(none.startBatch());
    EXPECT_EQ(message.toStdString(), "Network failure");
}

}  // namespace network_progress_dialog_test
}  // namespace orb
