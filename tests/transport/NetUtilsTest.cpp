// SPDX-License-Identifier: MIT
#include "zorvel/transport/NetUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Loopback.h"

namespace zorvel {
namespace {

TEST(NetUtils, DottedAddressFollowsInetAddr) {
    struct {
        const char* Text;
        bool Dotted;
    } cases[] = {
        {"127.0.0.1", true},        {"10.0.0.1", true}, {"127.1", true},      {"0.0.0.0", true},
        {"255.255.255.255", false}, // all ones: looked up as a name
        {"localhost", false},       {"", false},        {"1.2.3.4.5", false}, {"256.1.1.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDottedAddress(c.Text), c.Dotted) << c.Text;
    EXPECT_EQ(DottedToAddress("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(AddressToDotted(htonl(0x0A000007)), "10.0.0.7");
}

// A socket holding port on 127.0.0.1 (no SO_REUSEADDR), or -1 if it is taken.
int Hold(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = test::LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct THeld {
    std::vector<int> Fds;
    ~THeld() {
        for (int fd : Fds) close(fd);
    }
    // Holds first and first + 1, or nothing if either is taken.
    bool Pair(uint16_t first) {
        int a = Hold(first);
        int b = a < 0 ? -1 : Hold(static_cast<uint16_t>(first + 1));
        if (b < 0) {
            if (a >= 0) close(a);
            return false;
        }
        Fds.insert(Fds.end(), {a, b});
        return true;
    }
};

TEST(NetUtils, FindFreePortSkipsPortsInUse) {
    THeld held;
    if (held.Pair(3000)) {
        // Only a third party taking 3002 meanwhile could make this differ.
        int probe = Hold(3002);
        if (probe >= 0) {
            close(probe);
            EXPECT_EQ(FindFreePort(), 3002);
        }
    }
    // The same on a range of our own, for when 3000 is busy on this machine.
    // It lies below the ephemeral ports (32768 on), which the connections of
    // tests running alongside are given, so nothing takes base + 2 meanwhile.
    uint16_t base = 0;
    for (uint16_t p = 21000; p < 22000 && !base; p += 10) {
        if (!held.Pair(p)) continue;
        int probe = Hold(static_cast<uint16_t>(p + 2));
        if (probe >= 0) {
            close(probe);
            base = p;
        }
    }
    ASSERT_NE(base, 0);
    uint16_t found = FindFreePort(base, static_cast<uint16_t>(base + 5));
    EXPECT_EQ(found, base + 2);
    EXPECT_EQ(FindFreePort(base, static_cast<uint16_t>(base + 1)), 0) << "every port taken";
}

// The address the server connection goes out from, never a name looked up.
TEST(NetUtils, GetLocalIPIsTheSocketsOwnAddress) {
    int listener = test::ListenLoopback();
    ASSERT_GE(listener, 0);
    int fd = test::ConnectLoopback(test::BoundPort(listener));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(AddressToDotted(GetLocalIP(fd)), "127.0.0.1");
    close(fd);
    close(listener);
    EXPECT_EQ(GetLocalIP(-1), 0u);
    int unbound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(GetLocalIP(unbound), 0u) << "a socket without an address has none to announce";
    close(unbound);
}

// The range ends at the top port, which a 16-bit counter would wrap past.
TEST(NetUtils, FindFreePortReachesTheTopOfTheRange) {
    int held = Hold(65535);
    EXPECT_EQ(FindFreePort(65535, 65535), 0) << "the only port in the range is taken";
    if (held >= 0) close(held);
    const uint16_t top = FindFreePort(65535, 65535);
    EXPECT_TRUE(top == 65535 || top == 0);
}

} // namespace
} // namespace zorvel
