/*
 * Checks the order, removal and reentrancy rules of the signals with member function and lambda
 * listeners. Listeners write to a shared log or counter, so a test can tell who was called and how
 * often.
 */
#include "document/model/signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orb {
namespace signal_test {

// Borrows the log, which must outlive the listener's connections.
struct Listener {
    std::vector<std::string>* log;
    std::string name;
    void onValue(int v) { log->push_back(name + std::to_string(v)); }
};

TEST(Signal, WithoutConnectionsEmitsNothing) {
    sigslot::signal1<int> s;
    s.emit(1);
    EXPECT_EQ(s.connection_count(), 0u);
}

TEST(Signal, CallsListenersInConnectionOrder) {
    std::vector<std::string> log;
    Listener a{&log, "a"};
    Listener b{&log, "b"};
    sigslot::signal1<int> s;
    s.connect(&a, &Listener::onValue);
    s.connect(&b, &Listener::onValue);
    s.emit(7);
    EXPECT_EQ(log, (std::vector<std::string>{"a7", "b7"}));
}

TEST(Signal, DisconnectRemovesEveryConnectionOfTheListener) {
    std::vector<std::string> log;
    Listener a{&log, "a"};
    Listener b{&log, "b"};
    sigslot::signal1<int> s;
    s.connect(&a, &Listener::onValue);
    s.connect(&b, &Listener::onValue);
    s.connect(&a, &Listener::onValue);
    s.disconnect(&a);
    s.emit(1);
    EXPECT_EQ(log, (std::vector<std::string>{"b1"}));
    EXPECT_EQ(s.connection_count(), 1u);
}

TEST(Signal, ListenerMayDisconnectOthersDuringEmission) {
    sigslot::signal2<int, int> s;
    int calls = 0;
    int owner1 = 0;
    int owner2 = 0;
    s.connect(&owner1, [&](int, int) {
        ++calls;
        s.disconnect(&owner2);
    });
    s.connect(&owner2, [&](int, int) { ++calls; });
    // The snapshot still holds the second connection, but disconnect cleared its alive flag, so it
    // is skipped and calls stays 1. The next emission adds only the first listener's call.
    s.emit(1, 2);
    EXPECT_EQ(calls, 1);
    s.emit(1, 2);
    EXPECT_EQ(calls, 2);
}

TEST(Signal, ListenerMayConnectDuringEmissionWithoutBeingCalledAtOnce) {
    sigslot::signal0 s;
    int calls = 0;
    int owner = 0;
    s.connect(&owner, [&] {
        ++calls;
        if (calls == 1) {
            s.connect(&owner, [&] { calls += 10; });
        }
    });
    // The new connection joins the signal's list, not the running snapshot. The second emission
    // then calls both: 1 + 1 + 10 = 12.
    s.emit();
    EXPECT_EQ(calls, 1);
    s.emit();
    EXPECT_EQ(calls, 12);
}

}  // namespace signal_test

}  // namespace orb
