/*
 * Checks how a failure inside a parallel loop body reaches the thread that owns the loop.
 * runCapturing runs a body against a shared ExceptionHolder, which keeps a kind and a message, and
 * rethrowCaptured later turns that record back into an exception. The rethrow has to follow the
 * loop, since OpenMP lets no exception leave the region. runLoop packs this sequence for tests
 * that need only the outcome; the others drive a holder directly to set up races, stored kinds or
 * a held lock.
 */
#include "foundation/exceptions.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <typeinfo>

namespace orb {
namespace exceptions_test {

// Runs a parallel loop whose iteration i throws what thrower(i) throws, and returns what the
// owner receives after rethrowCaptured.
template <class F>
std::exception_ptr runLoop(int n, F thrower, int* workDone = nullptr) {
    ExceptionHolder holder;
    int done = 0;
#pragma omp parallel for schedule(static, 1) reduction(+ : done)
    for (int i = 0; i < n; ++i) {
        runCapturing(holder, [&] {
            thrower(i);
            // Reached only when thrower returned, so the sum over the threads leaves out
            // iterations that threw or were skipped.
            ++done;
        });
    }
    if (workDone) {
        *workDone = done;
    }
    try {
        rethrowCaptured(holder);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct Derived : std::runtime_error {
    Derived() : std::runtime_error("derived text") {}
};

TEST(ExceptionHolder, KeepsTheTypeOfTheNamedClassesOnly) {
    struct Case {
        std::function<void()> thrower;
        // A reference, because type_info can't be copied; the object typeid names lives until the
        // program ends.
        const std::type_info& expectedType;
        std::string expectedText;
    };
    const Case cases[] = {
        {[] { throw aborted(); }, typeid(aborted), "Aborted by user"},
        {[] { throw opencl_not_found(); }, typeid(opencl_not_found), "OpenCL not found"},
        {[] { throw disk_io_error("Can't read project: /x"); }, typeid(disk_io_error),
         "Can't read project: /x"},
        {[] { throw vertical_datum_missing(); }, typeid(vertical_datum_missing),
         "Vertical datum missing"},
        {[] { throw vertical_datum_missing("EGM96 geoid (EPSG::5171)"); },
         typeid(vertical_datum_missing),
         "Vertical datum missing: no geoid grid of EGM96 geoid (EPSG::5171) is registered"},
        {[] { throw vertical_datum_range(); }, typeid(vertical_datum_range),
         "Vertical datum out of range"},
        {[] { throw std::runtime_error("plain"); }, typeid(std::runtime_error), "plain"},
        // Missing-object errors and other subclasses arrive as runtime_error with their text.
        {[] { throw null_chunk(); }, typeid(std::runtime_error), "Null chunk"},
        {[] { throw Derived(); }, typeid(std::runtime_error), "derived text"},
        {[] { throw std::logic_error("logic"); }, typeid(std::runtime_error), "logic"},
        {[] { throw 42; }, typeid(std::runtime_error), ""},
    };
    for (const auto& c : cases) {
        std::exception_ptr p = runLoop(1, [&](int) { c.thrower(); });
        // Ends the test on null, which rethrow_exception must not be given.
        ASSERT_TRUE(p);
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            // typeid of a reference to a polymorphic class gives the dynamic type, so the match is
            // exact: a Derived arriving as itself would fail here although it is a runtime_error.
            EXPECT_EQ(typeid(e), c.expectedType) << c.expectedText;
            EXPECT_EQ(std::string(e.what()), c.expectedText);
        }
    }
}

TEST(ExceptionHolder, BadAllocArrivesAsBadAlloc) {
    std::exception_ptr p = runLoop(4, [](int) { throw std::bad_alloc(); });
    EXPECT_THROW(std::rethrow_exception(p), std::bad_alloc);
}

TEST(ExceptionHolder, FirstOfConcurrentFailuresWins) {
    // Which capture comes first depends on thread timing, so the race is repeated with a fresh
    // holder.
    for (int round = 0; round < 50; ++round) {
        ExceptionHolder holder;
#pragma omp parallel for num_threads(8)
        for (int i = 0; i < 8; ++i) {
            if (i % 2) {
                holder.capture(aborted());
            } else {
                holder.capture(std::bad_alloc());
            }
        }
        const int kind = holder.kind.load();
        ASSERT_TRUE(kind == ExceptionHolder::Aborted || kind == ExceptionHolder::BadAlloc);
        if (kind == ExceptionHolder::Aborted) {
            // The text has to belong to the winning kind: a later capture that overwrote only part
            // of the record would show here.
            EXPECT_EQ(holder.message, "Aborted by user");
            EXPECT_THROW(rethrowCaptured(holder), aborted);
        } else {
            EXPECT_THROW(rethrowCaptured(holder), std::bad_alloc);
        }
    }
}

TEST(ExceptionHolder, NothingCapturedReturnsNormally) {
    int done = 0;
    EXPECT_EQ(runLoop(
                  100, [](int) {}, &done),
              nullptr);
    EXPECT_EQ(done, 100);
}

TEST(ExceptionHolder, KindsBeyondTheTableThrowNothing) {
    for (int kind : {9, 10, 1000}) {
        ExceptionHolder holder;
        holder.kind.store(kind);
        EXPECT_NO_THROW(rethrowCaptured(holder)) << kind;
    }
    // The last kind of the table still throws.
    ExceptionHolder holder;
    holder.kind.store(ExceptionHolder::VerticalDatumRange);
    EXPECT_THROW(rethrowCaptured(holder), vertical_datum_range);
}

TEST(ExceptionHolder, LaterIterationsSkipAfterFailure) {
    int done = 0;
    ExceptionHolder holder;
    // A plain loop fixes the order: iteration 0 fails first, so the bodies of 1 to 9 must not run
    // and done stays 0. In a parallel loop some could already be under way.
    for (int i = 0; i < 10; ++i) {
        runCapturing(holder, [&] {
            if (i == 0) {
                throw std::runtime_error("first");
            }
            ++done;
        });
    }
    EXPECT_EQ(done, 0);
    EXPECT_THROW(rethrowCaptured(holder), std::runtime_error);
}

// The owner reads the record under the holder's lock: while a capture holds the lock with its
// message half-written, the rethrow waits and then delivers the finished message.
TEST(ExceptionHolder, RethrowWaitsForARecordBeingWritten) {
    ExceptionHolder holder;
    std::string received;
    {
        MutexLocker writing(holder.mutex);
        holder.message = "half";
        holder.kind.store(ExceptionHolder::RuntimeError);
        std::thread owner([&] {
            try {
                rethrowCaptured(holder);
            } catch (const std::runtime_error& e) {
                received = e.what();
            }
        });
        // Gives the owner time to reach the lock. Should it start later still, it finds the
        // finished message and the test passes without having shown the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder.message = "half and the rest";
        // Released by hand before the join: the owner needs this mutex to finish, so joining while
        // holding it would never return.
        holder.mutex.unlock();
        owner.join();
        holder.mutex.lock();  // for the locker's unlock
    }
    EXPECT_EQ(received, "half and the rest");
}

}  // namespace exceptions_test

}  // namespace orb
