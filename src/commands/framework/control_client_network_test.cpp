// The network connection of the commands over a real control server on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "commands/framework/testing/control_client_network.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_client.h"
#include "network/protocol/control_server.h"

namespace orb {
namespace control_client_network_test {

namespace fs = std::filesystem;

const std::string kSecret = "commands secret";

TEST(ControlClientNetwork, SubmitsTheRecordsAndEndsWhenTheBatchIsAborted) {
    const fs::path root = fs::temp_directory_path() / ("orb_cc_" + std::to_string(::getpid()));
    fs::create_directories(root / "sites");
    BatchScheduler scheduler;
    ControlServer server(&scheduler);
    server.setSecret(kSecret);
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    server.start();
    ControlClient client;
    client.setSecret(kSecret);
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(server.port()), 5840));

    ControlClientNetworkOptions options;
    options.enabled = true;
    options.networkBasePath = root.string();
    options.pollMs = 10;
    int polls = 0;
    ControlClientNetwork network(client, options, [&](double) {
        // A second client, as the monitor, watches and then aborts the batch.
        if (++polls == 2) {
            ControlClient monitor;
            monitor.setSecret(kSecret);
            EXPECT_TRUE(monitor.connect("127.0.0.1:" + std::to_string(server.port()), 5840));
            ControlClient::BatchStatus status;
            EXPECT_TRUE(monitor.getBatchStatus(0, status));
            EXPECT_EQ(status.path, "sites/p.oxz");
            EXPECT_EQ(status.tasks.size(), 1u);
            EXPECT_TRUE(monitor.abortBatch(0));
        }
        return polls < 100;
    });
    EXPECT_TRUE(network.isConnected());
    NetworkTask task("BuildDem", {{"resolution", Variant(0.5)}});
    task.chunks = {0};
    EXPECT_FALSE(network.processBatch((root / "sites" / "p.oxz").string(), {task}));
    EXPECT_EQ(polls, 2);
    // Outside the root: refused before the server hears of it.
    EXPECT_FALSE(network.processBatch("/elsewhere/p.oxz", {task}));
    // The aborted batch has left the server's list; the refused one never reached it.
    ControlClient::BatchList batches;
    ASSERT_TRUE(client.listBatches(batches));
    EXPECT_TRUE(batches.empty());
    client.disconnect();
    server.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace control_client_network_test
}  // namespace orb
