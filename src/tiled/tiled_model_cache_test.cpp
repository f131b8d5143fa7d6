#include "tiled/tiled_model_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/testing/tiled_file_fixture.h"

namespace orb {
namespace tiled_model_cache_test {

// Waits for `done`; the minute only ends a wait for what never comes.
template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The sample tree written as a file whose tiles are real records: node id i (before renumbering)
// holds i + 1 pages at height i; node 1 has no tile. Read back, the nodes are renumbered in
// pre-order: new 0 = old 0, 1 = old 3, 2 = old 1, 3 = old 2; in the file old 3 (new 1) comes last.
std::string writeSampleFile(const ScratchDirectory& dir) {
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    const std::string jpeg = testing::encodedTexture(8, 8);
    for (int i = 0; i < 4; ++i) {
        std::vector<TileMeshPage> pages;
        for (int p = 0; i != 1 && p <= i; ++p) {
            pages.push_back(testing::quadPage(static_cast<float>(i), jpeg));
        }
        std::string record;
        if (!pages.empty() && !encodeTileRecord(pages, record)) {
            throw std::runtime_error("record");
        }
        parts.tileBytes.push_back(record);
    }
    return dir.write("tiled_model.tls", testing::makeTiledFile(parts));
}

TEST(TiledModelCache, WalksTheTreeAndLoadsEveryTile) {
    ScratchDirectory dir;
    auto data = std::make_shared<TiledModelData>(writeSampleFile(dir));
    EXPECT_FALSE(data->loaded);
    std::string reason;
    ASSERT_TRUE(data->loadIndex(&reason)) << reason;
    EXPECT_TRUE(data->loaded);
    std::atomic<int> notified{0};
    const auto token = tiledModelTileLoaded().connect([&] { ++notified; });
    {
        TiledModelCache cache(data);
        std::set<std::int32_t> all;
        for (TiledModelIndex::NodeWalk walk(data->index); walk.node() >= 0; walk.advance()) {
            all.insert(walk.node());
        }
        ASSERT_EQ(all.size(), 4u);
        cache.requestTiles(all);
        ASSERT_TRUE(eventually([&] {
            for (auto n : all) {
                if (!cache.findTile(n)) {
                    return false;
                }
            }
            return true;
        }));
        const std::size_t pageCounts[4] = {1, 4, 0, 3};  // old ids 0, 3, 1, 2
        for (std::int32_t n = 0; n < 4; ++n) {
            const auto tile = cache.findTile(n);
            ASSERT_EQ(tile->pages.size(), pageCounts[n]) << n;
            for (const auto& page : tile->pages) {
                EXPECT_EQ(page->faces.size(), 2u);
                EXPECT_EQ(page->texture.width, 8u);
            }
        }
        EXPECT_TRUE(cache.hasLoadedChildren(0));
        EXPECT_TRUE(cache.hasLoadedChildren(3));  // a leaf
        EXPECT_EQ(notified.load(), 4);
    }
    tiledModelTileLoaded().disconnect(token);
}

TEST(TiledModelCache, UnreadableFilesLeaveTheIndexWithoutNodes) {
    ScratchDirectory dir;
    const std::string good = writeSampleFile(dir);
    const std::string bytes = slurp(good);
    struct Case {
        const char* what;
        std::string content;
    };
    testing::FileParts empty;
    const Case cases[] = {
        {"cut short", bytes.substr(0, bytes.size() - 1)},
        {"foreign", std::string(100, 'x')},
        {"without nodes", testing::makeTiledFile(empty)},
    };
    for (const auto& c : cases) {
        auto data = std::make_shared<TiledModelData>(dir.write("bad.tls", c.content));
        data->index.nodes.resize(2);
        std::string reason;
        EXPECT_FALSE(data->loadIndex(&reason)) << c.what;
        EXPECT_FALSE(data->loaded) << c.what;
        EXPECT_TRUE(data->index.nodes.empty()) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
    TiledModelData missing(dir / "none.tls");
    EXPECT_FALSE(missing.loadIndex());
}

TEST(TiledModelCache, AFailedTileIsReportedOnceAndSpoilsNoOther) {
    ScratchDirectory dir;
    const std::string path = writeSampleFile(dir);
    auto data = std::make_shared<TiledModelData>(path);
    ASSERT_TRUE(data->loadIndex());
    // Cut the file inside the record of node 1, the last in the file: reading it runs into the
    // end of the file and leaves the loader's stream failed.
    std::filesystem::resize_file(path, data->index.offsets[1] + 10);
    testing::LogCapture log;
    TiledModelCache cache(data);
    cache.requestTiles({1});
    ASSERT_TRUE(eventually([&] { return cache.hasFailed(1); }));
    // Node 3 lies before the cut: it loads although the stream failed before.
    cache.requestTiles({1, 3});
    ASSERT_TRUE(eventually([&] { return cache.findTile(3) != nullptr; }));
    EXPECT_EQ(cache.findTile(3)->pages.size(), 3u);
    // Draws that keep asking for node 1 do not read it again.
    for (int draw = 0; draw < 5; ++draw) {
        cache.requestTiles({0, 1, 3});
    }
    ASSERT_TRUE(eventually([&] { return cache.findTile(0) != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(cache.findTile(1), nullptr);
    const std::string errors = log.err();
    EXPECT_EQ(errors.find("Error: Can't load tile data"), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(TiledModelCache, EvictsTheLeastRecentlyUsedAndGrowsForLargeRequests) {
    testing::LogCapture log;  // the nodes have no tile data: every load fails
    auto data = std::make_shared<TiledModelData>();
    TiledModelCache cache(data);
    std::set<std::int32_t> first;
    for (std::int32_t n = 0; n < 1024; ++n) {
        first.insert(n);
    }
    cache.requestTiles(first);
    EXPECT_EQ(cache.capacity(), 1024u);
    EXPECT_EQ(cache.entryCount(), 1024u);
    // Node 0 used again: node 1 is now the least recently used and goes for a new node.
    cache.requestTile(0);
    cache.requestTile(5000);
    EXPECT_EQ(cache.entryCount(), 1024u);
    EXPECT_TRUE(eventually([&] { return cache.hasFailed(5000); }));
    EXPECT_TRUE(eventually([&] { return cache.hasFailed(0); }));
    EXPECT_FALSE(cache.hasFailed(1) && cache.entryCount() > 1024);
    // A set of 1025 raises the capacity for good.
    std::set<std::int32_t> large;
    for (std::int32_t n = 10000; n < 11025; ++n) {
        large.insert(n);
    }
    cache.requestTiles(large);
    EXPECT_EQ(cache.capacity(), 1025u);
    EXPECT_EQ(cache.entryCount(), 1025u);
    cache.requestTiles({1});
    EXPECT_EQ(cache.capacity(), 1025u);
    EXPECT_EQ(cache.entryCount(), 1025u);
}

TEST(TiledModelCache, ReceiversComeAndGoWhileTilesLoad) {
    ScratchDirectory dir;
    auto data = std::make_shared<TiledModelData>(writeSampleFile(dir));
    ASSERT_TRUE(data->loadIndex());
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread views([&] {
        while (!done) {
            const auto token = tiledModelTileLoaded().connect([&] { ++calls; });
            tiledModelTileLoaded().disconnect(token);
        }
    });
    for (int round = 0; round < 20; ++round) {
        TiledModelCache cache(data);
        cache.requestTiles({0, 1, 2, 3});
        ASSERT_TRUE(eventually([&] { return cache.findTile(1) != nullptr; }));
    }
    done = true;
    views.join();
    // A receiver disconnected is never called afterwards.
    const int before = calls.load();
    TiledModelCache cache(data);
    cache.requestTiles({0});
    ASSERT_TRUE(eventually([&] { return cache.findTile(0) != nullptr; }));
    EXPECT_EQ(calls.load(), before);
}

// Runs `body` on a thread of its own and waits up to ten seconds for it: a deadlock fails the
// test instead of hanging the suite (the stuck thread is left behind, holding only what `body`
// shares through its own pointers).
bool finishesInTime(std::function<void()> body) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([finished, body = std::move(body)] {
        body();
        finished->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(TileLoadedSignal, ReceiversMayConnectAndDisconnectFromInsideTheirCall) {
    // Leaked: a signal stuck in a deadlock must outlive the test.
    struct Shared {
        TileLoadedSignal signal;
        std::atomic<int> selfCalls{0}, otherCalls{0}, lateCalls{0}, victimCalls{0};
        std::atomic<bool> connectedLate{false};
        TileLoadedSignal::Token self = 0, victim = 0;
    };
    auto* s = new Shared;
    s->self = s->signal.connect([s] {
        ++s->selfCalls;
        s->signal.disconnect(s->self);
    });
    // Disconnects a receiver that comes after it: that one is not called in this emit.
    (void)s->signal.connect([s] {
        ++s->otherCalls;
        s->signal.disconnect(s->victim);
    });
    s->victim = s->signal.connect([s] { ++s->victimCalls; });
    (void)s->signal.connect([s] {
        if (!s->connectedLate.exchange(true)) {
            (void)s->signal.connect([s] { ++s->lateCalls; });
        }
    });
    ASSERT_TRUE(finishesInTime([s] { s->signal.emit(); })) << "emit deadlocked";
    EXPECT_EQ(s->selfCalls.load(), 1);
    EXPECT_EQ(s->otherCalls.load(), 1);
    EXPECT_EQ(s->victimCalls.load(), 0);
    EXPECT_EQ(s->lateCalls.load(), 0);  // connected during the emit: from the next one on
    ASSERT_TRUE(finishesInTime([s] { s->signal.emit(); })) << "emit deadlocked";
    EXPECT_EQ(s->selfCalls.load(), 1);
    EXPECT_EQ(s->otherCalls.load(), 2);
    EXPECT_EQ(s->lateCalls.load(), 1);
    delete s;
}

TEST(TileLoadedSignal, DisconnectWaitsForTheCallRunningOnAnotherThread) {
    struct Shared {
        TileLoadedSignal signal;
        std::atomic<bool> entered{false}, release{false}, disconnected{false};
        std::atomic<int> calls{0};
        TileLoadedSignal::Token token = 0;
    };
    auto s = std::make_shared<Shared>();
    s->token = s->signal.connect([raw = s.get()] {
        ++raw->calls;
        raw->entered = true;
        while (!raw->release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread([s] { s->signal.emit(); }).detach();
    ASSERT_TRUE(eventually([&] { return s->entered.load(); }));
    std::thread([s] {
        s->signal.disconnect(s->token);
        s->disconnected = true;
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(s->disconnected.load()) << "disconnect returned while the receiver ran";
    s->release = true;
    ASSERT_TRUE(eventually([&] { return s->disconnected.load(); }));
    s->signal.emit();
    EXPECT_EQ(s->calls.load(), 1);
    // A token disconnected twice, or never connected, changes nothing.
    s->signal.disconnect(s->token);
    s->signal.disconnect(12345);
}

TEST(TileLoadedSignal, AThrowingReceiverEndsItsCall) {
    auto* signal = new TileLoadedSignal;  // leaked when disconnect hangs
    const auto token = signal->connect([] { throw std::runtime_error("receiver"); });
    EXPECT_THROW(signal->emit(), std::runtime_error);
    ASSERT_TRUE(finishesInTime([=] { signal->disconnect(token); })) << "disconnect hung";
    delete signal;
}

}  // namespace tiled_model_cache_test
}  // namespace orb
