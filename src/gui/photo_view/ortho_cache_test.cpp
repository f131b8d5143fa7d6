// The ortho tile cache: level choice, visible ranges, least-recently-used eviction within the
// largest view, stores after a clear, load order; and the loader thread of a view closed while
// its tiles load.

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/ortho_cache.h"
#include "gui/photo_view/ortho_tile_loader.h"

namespace orb {
namespace ortho_cache_test {

// A north-up raster of 1024 x 512 pixels over world x 0..1024, y 512..0, tiles of 256, with a
// second level at half resolution.
OrthoCache twoLevels() {
    OrthoCache c;
    c.levels.push_back({1024, 512, 256, 256, 0, 512, 1024, 0});
    c.levels.push_back({512, 256, 256, 256, 0, 512, 1024, 0});
    return c;
}

TEST(OrthoCache, ChoosesTheCoarsestLevelFinerThanTheScreen) {
    OrthoCache c = twoLevels();
    struct Case {
        double worldWidth;  // shown across 100 device pixels
        int level;
    };
    // Level 1's pixel is 2 world units: chosen only when the view's pixel is strictly larger.
    const Case cases[] = {{100, 0}, {200, 0}, {201, 1}, {4000, 1}};
    for (const auto& k : cases) {
        const WorldRect r{0, 0, k.worldWidth, k.worldWidth};
        EXPECT_EQ(c.chooseLevel(100, 100, r), k.level) << k.worldWidth;
    }
}

TEST(OrthoCache, VisibleRangeClipsToTheLevelAndItsShortLastTiles) {
    const OrthoCache c = twoLevels();
    const auto all = OrthoCache::visibleRange(c.levels[0], {-100, -100, 5000, 5000});
    EXPECT_EQ(all.x0, 0u);
    EXPECT_EQ(all.x1, 4u);
    EXPECT_EQ(all.y1, 2u);
    // North up: world y 500 is pixel row 12, in tile row 0; y 100 is row 412, tile row 1.
    const auto part = OrthoCache::visibleRange(c.levels[0], {300, 100, 400, 500});
    EXPECT_EQ(part.x0, 1u);
    EXPECT_EQ(part.x1, 2u);
    EXPECT_EQ(part.y0, 0u);
    EXPECT_EQ(part.y1, 2u);
    EXPECT_TRUE(OrthoCache::visibleRange(c.levels[0], {2000, 0, 3000, 10}).empty());
}

TEST(OrthoCache, EvictsOnlyWhatTheCurrentViewDoesNotNeed) {
    OrthoCache c = twoLevels();
    c.request({{0, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(c.capacity(), 2u);
    c.store({0, 0, 0}, std::make_shared<OrthoCache::Tile>());
    // A view of the same size elsewhere: the old tiles go, the pending list follows the view.
    c.request({{0, 2, 0}, {0, 1, 0}});
    EXPECT_EQ(c.entryCount(), 2u);
    EXPECT_EQ(c.find({0, 0, 0}), nullptr);
    EXPECT_EQ(c.pendingKeys(), (std::set<OrthoCache::Key>{{0, 1, 0}, {0, 2, 0}}));
    // The smallest key first: level, then row, then column.
    OrthoCache::Key next;
    ASSERT_TRUE(c.nextRequest(next));
    EXPECT_EQ(next, (OrthoCache::Key{0, 1, 0}));
    // A store after a clear changes nothing.
    c.clear();
    c.store({0, 1, 0}, std::make_shared<OrthoCache::Tile>());
    EXPECT_EQ(c.entryCount(), 0u);
    EXPECT_FALSE(c.nextRequest(next));
}

TEST(OrthoCache, PaintWithoutDrawingRequestsTheVisibleTiles) {
    testing::ensureApplication();
    OrthoCache c = twoLevels();
    QImage target(100, 100, QImage::Format_RGB32);
    QPainter painter(&target);
    c.paint(painter, 100, 100, {0, 0, 1024, 512}, false);
    // Level 1 (2 world units per pixel) is finer than the view's 10: both tiles of level 1.
    EXPECT_EQ(c.pendingKeys(), (std::set<OrthoCache::Key>{{1, 0, 0}, {1, 1, 0}}));
}

// True once `done` holds; the minute only ends a wait for what never comes.
bool waitFor(const std::function<bool()>& done) {
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < cutoff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A view that paints its layer's cache and repaints on each loaded tile. A view made `held`
// keeps its loader in its second tile until the view is closed, so that it closes mid-work
// however slowly a busy machine runs the test.
class TileView : public QWidget {
  public:
    explicit TileView(std::atomic<int>& rendered, bool held = false)
        : loader([&rendered, held, this](const OrthoCache::Level& l, const OrthoCache::Key&) {
              if (held && ++started == 2) {
                  (void)waitFor([this] { return closing.load(); });
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(3));
              ++rendered;
              auto t = std::make_shared<OrthoCache::Tile>();
              t->image = QImage(int(l.tileWidth), int(l.tileHeight), QImage::Format_RGB32);
              t->image.fill(Qt::red);
              return t;
          }) {
        loader.cache().levels.push_back({256 * 40, 256 * 40, 256, 256, 0, 0, 10240, 10240});
        connect(
            &loader, &OrthoTileLoader::loaded, this,
            [this] {
                ++repaints;
                update();
            },
            Qt::QueuedConnection);
        loader.start();
    }
    // Before the loader, a member, is stopped and joined.
    ~TileView() override { closing = true; }
    void requestAll() {
        QImage target(10, 10, QImage::Format_RGB32);
        QPainter p(&target);
        loader.cache().paint(p, 40, 40, {0, 0, 10240, 10240}, true);
        loader.wake();
    }
    std::atomic<int> started{0};  // tiles the loader began (counted when `held`)
    std::atomic<bool> closing{false};
    OrthoTileLoader loader;
    int repaints = 0;
};

TEST(OrthoTileLoader, SurvivesAViewClosedWhileTilesLoad) {
    testing::ensureApplication();
    std::atomic<int> rendered{0};
    for (int round = 0; round < 5; ++round) {
        auto view = std::make_unique<TileView>(rendered, true);
        view->requestAll();  // 1600 tiles: the loader is held in its second until the close
        ASSERT_TRUE(waitFor([&] { return view->started.load() == 2; }));
        testing::drainEvents();
        view.reset();  // joins the loader mid-work
        testing::drainEvents();
    }
    const int after = rendered;
    EXPECT_GT(after, 0);
    EXPECT_LT(after, 5 * 1600);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rendered, after) << "no loader runs after its view is gone";
}

TEST(OrthoTileLoader, LoadsEveryRequestedTileAndSignalsEach) {
    testing::ensureApplication();
    std::atomic<int> rendered{0};
    TileView view(rendered);
    view.loader.cache().levels[0] = {512, 512, 256, 256, 0, 0, 512, 512};
    view.requestAll();
    ASSERT_TRUE(waitFor([&] { return rendered.load() >= 4; }));
    view.loader.stop();
    testing::drainEvents();
    EXPECT_EQ(rendered, 4);
    EXPECT_EQ(view.repaints, 4);
    EXPECT_TRUE(view.loader.cache().pendingKeys().empty());
}

}  // namespace ortho_cache_test
}  // namespace orb
