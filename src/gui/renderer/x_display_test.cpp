// The tests' X display as the programs they start meet it: a connection still being set up when
// the display's last client leaves (a test's xdotool ending its poll for a window just as the
// program starts) is served, not closed by a server reset.

#include "gui/renderer/testing/x_display.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace orb {
namespace x_display_test {

// A connection to the display's socket file, not yet set up; -1 when it cannot be made.
int connectTo(const testing::XDisplay& x) {
    const std::string path = "/tmp/.X11-unix/X" + x.display().substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the X11 connection setup (little-endian, protocol 11.0, no authorisation) and reads the
// reply's first byte: true for Success. A connection the server closed reads nothing.
bool setUp(int fd) {
    const std::array<std::uint8_t, 12> request = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::uint8_t status = 0;
    return ::recv(fd, &status, 1, 0) == 1 && status == 1;
}

TEST(XDisplay, AConnectionBeingSetUpOutlivesTheLastClient) {
    testing::XDisplay x(64, 64);
    if (!x.ok()) {
        GTEST_SKIP() << x.reason();
    }
    const int last = connectTo(x);
    ASSERT_GE(last, 0);
    ASSERT_TRUE(setUp(last)) << "the display's first client was refused";
    const int starting = connectTo(x);  // a program that has connected but not yet set up
    ASSERT_GE(starting, 0);
    ::close(last);
    // The server reads the last client's end before it serves a connection made after it; a
    // server that reset there has closed every connection of its old generation.
    const int after = connectTo(x);
    ASSERT_GE(after, 0);
    EXPECT_TRUE(setUp(after)) << "a connection made after the last client left was refused";
    EXPECT_TRUE(setUp(starting)) << "the connection being set up when the last client left was "
                                    "closed: the server reset";
    ::close(after);
    ::close(starting);
}

}  // namespace x_display_test
}  // namespace orb
