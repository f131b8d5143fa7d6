#include "foundation/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.h"

namespace orb {
namespace progress_test {

// A root watcher as the contract describes: keeps a sub-range and shows percent of the whole.
class Watcher : public ProgressCallback {
  public:
    void setProgress(double p) const override { shown = from + (to - from) * p / 100; }
    void setSubrange(double a, double b) const override { from = a, to = b; }
    void setStatus(const char* text) const override { status = text; }
    void checkAborted() const override {
        if (cancel) {
            throw aborted();
        }
    }
    mutable double from = 0, to = 100, shown = -1;
    mutable std::string status;
    bool cancel = false;
};

TEST(ProgressCallback, BaseIsSilent) {
    ProgressCallback cb;
    EXPECT_NO_THROW({
        cb.setProgress(50);
        cb.setSubrange(0, 10);
        cb.setStatus("x");
        cb.checkAborted();
    });
}

TEST(ProgressAdaptor, PlainModeMapsValuesAndDropsSubranges) {
    Watcher w;
    ProgressAdaptor a(w, 20, 40, false);
    const double cases[][2] = {{0, 20}, {50, 30}, {100, 40}, {150, 50}, {-50, 10}};
    for (const auto& c : cases) {
        a.setProgress(c[0]);
        EXPECT_DOUBLE_EQ(w.shown, c[1]);
    }
    a.setSubrange(0, 50);
    EXPECT_EQ(w.from, 0);
    EXPECT_EQ(w.to, 100);
    a.asFunction()(50);
    EXPECT_DOUBLE_EQ(w.shown, 30);
}

TEST(ProgressAdaptor, ForwardingModeSetsAndNestsSubranges) {
    Watcher w;
    {
        ProgressAdaptor a(w, 20, 40, true);
        EXPECT_EQ(w.from, 20);
        EXPECT_EQ(w.to, 40);
        a.setProgress(50);
        EXPECT_DOUBLE_EQ(w.shown, 30);
        a.setSubrange(0, 50);
        EXPECT_DOUBLE_EQ(w.from, 20);
        EXPECT_DOUBLE_EQ(w.to, 30);
    }
    // Destroying the adaptor leaves the sub-range as it was last set.
    EXPECT_DOUBLE_EQ(w.to, 30);

    Watcher w2;
    ProgressAdaptor outer(w2, 0, 50, true);
    ProgressAdaptor inner(outer, 50, 100, true);
    EXPECT_DOUBLE_EQ(w2.from, 25);
    EXPECT_DOUBLE_EQ(w2.to, 50);
    inner.setStatus("Analyzing DEM...");
    EXPECT_EQ(w2.status, "Analyzing DEM...");
}

TEST(ProgressAdaptor, ForwardingBelowAPlainAdaptorMapsItsOwnSlice) {
    // A stage under a plain adaptor (5 to 100 of a watcher) that loads over 0 to 30 of its range
    // and then reconstructs over 30 to 100, each through a forwarding adaptor: the watcher sees
    // its slices in order, never a value below one it saw before. Nested below the loading stage,
    // a forwarding adaptor maps its own slice too.
    Watcher w;
    const ProgressAdaptor stage(w, 5, 100, false);
    std::vector<double> seen;
    {
        const ProgressAdaptor loading(stage, 0, 30, true);
        EXPECT_FALSE(loading.passesSubranges());
        for (const double p : {0.0, 50.0, 100.0}) {
            loading.setProgress(p);
            seen.push_back(w.shown);
        }
        const ProgressAdaptor half(loading, 50, 100, true);
        half.setProgress(0);
        EXPECT_DOUBLE_EQ(w.shown, 5 + 95 * 0.15);
    }
    const ProgressAdaptor reconstruction(stage, 30, 100, true);
    for (const double p : {0.0, 50.0, 100.0}) {
        reconstruction.setProgress(p);
        seen.push_back(w.shown);
    }
    const std::vector<double> expected = {
        5, 5 + 95 * 0.15, 5 + 95 * 0.3, 5 + 95 * 0.3, 5 + 95 * 0.65, 100};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_DOUBLE_EQ(seen[i], expected[i]) << i;
    }
    EXPECT_EQ(w.from, 0);  // the watcher's own sub-range was never touched
    EXPECT_EQ(w.to, 100);
    // Over a forwarding chain to the watcher, sub-ranges still pass.
    const ProgressAdaptor outer(w, 0, 50, true);
    EXPECT_TRUE(ProgressAdaptor(outer, 50, 100, true).passesSubranges());
    EXPECT_DOUBLE_EQ(w.from, 25);
}

TEST(ProgressAdaptor, CancellationPassesThroughChains) {
    Watcher w;
    w.cancel = true;
    ProgressAdaptor a(w, 0, 50, true);
    ProgressAdaptor b(a, 10, 20, false);
    try {
        b.checkAborted();
        FAIL() << "expected aborted";
    } catch (const aborted& e) {
        EXPECT_STREQ(e.what(), "Aborted by user");
    }
}

}  // namespace progress_test

}  // namespace orb
