#include "scripting/module/script_interrupt.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <functional>
#include <string>

#include "foundation/exceptions.h"
#include "scripting/module/testing/python_session.h"

namespace orb {
namespace script_interrupt_test {

// Counts what reaches it, and throws `aborted` from checkAborted when told to.
class CountingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { ++reports; }
    void setSubrange(double, double) const override { ++subranges; }
    void setStatus(const char*) const override { ++statuses; }
    void checkAborted() const override {
        ++checks;
        if (abort) {
            throw aborted();
        }
    }
    bool abort = false;
    mutable int reports = 0;
    mutable int subranges = 0;
    mutable int statuses = 0;
    mutable int checks = 0;
};

// Installs the script's handler for one test and puts SIGINT back as it was, with Python's
// tripped flag taken (it would raise KeyboardInterrupt in the next snippet of another test).
class InstalledHandler {
  public:
    InstalledHandler() {
        testing::pythonSession();
        (void)sigaction(SIGINT, nullptr, &before_);
        installed = pyInstallInterruptHandler();
    }
    ~InstalledHandler() {
        if (PyErr_CheckSignals() != 0) {
            PyErr_Clear();
        }
        (void)PyRun_SimpleString("import signal\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\n");
        (void)sigaction(SIGINT, &before_, nullptr);
    }
    bool installed = false;

  private:
    struct sigaction before_ = {};
};

bool throwsAborted(const std::function<void()>& call) {
    try {
        call();
    } catch (const aborted&) {
        return true;
    }
    return false;
}

// A task that checks for a cancel between its progress reports (a long loop that reports only
// at its end) stops at the first check after Ctrl-C: the check itself looks at the count, not
// only a progress report.
TEST(ScriptInterrupt, AProgressMadeBeforeCtrlCStopsAtItsNextCheckOrReport) {
    InstalledHandler handler;
    ASSERT_TRUE(handler.installed);
    CountingProgress parent;
    const PyInterruptibleProgress before(parent, pyInterruptCount());
    EXPECT_FALSE(throwsAborted([&] { before.checkAborted(); }));
    EXPECT_FALSE(throwsAborted([&] { before.setProgress(10); }));

    ASSERT_EQ(raise(SIGINT), 0);
    struct Case {
        const char* call;
        std::function<void(const ProgressCallback&)> run;
        bool stops;
    };
    const Case cases[] = {
        {"checkAborted", [](const ProgressCallback& p) { p.checkAborted(); }, true},
        {"setProgress", [](const ProgressCallback& p) { p.setProgress(50); }, true},
        {"setStatus", [](const ProgressCallback& p) { p.setStatus("Working..."); }, false},
        {"setSubrange", [](const ProgressCallback& p) { p.setSubrange(0, 50); }, false},
    };
    for (const Case& c : cases) {
        // Each call on a fresh callback of the count before the signal: no call of an earlier
        // case has been seen by it.
        CountingProgress fresh;
        const PyInterruptibleProgress made(fresh, pyInterruptCount() - 1);
        EXPECT_EQ(throwsAborted([&] { c.run(made); }), c.stops) << c.call;
        // What stopped reached no watcher; what passes reaches it.
        EXPECT_EQ(fresh.reports + fresh.checks, 0) << c.call;
        EXPECT_EQ(fresh.statuses + fresh.subranges, c.stops ? 0 : 1) << c.call;
    }
    // A callback made after the signal (the next task of the script) runs on, and the parent's
    // own cancel still stops it.
    CountingProgress next;
    const PyInterruptibleProgress after(next, pyInterruptCount());
    EXPECT_FALSE(throwsAborted([&] { after.checkAborted(); }));
    EXPECT_FALSE(throwsAborted([&] { after.setProgress(5); }));
    EXPECT_EQ(next.checks, 1);
    EXPECT_EQ(next.reports, 1);
    next.abort = true;
    EXPECT_TRUE(throwsAborted([&] { after.checkAborted(); }));
}

}  // namespace script_interrupt_test
}  // namespace orb
