// What the platform tells of this machine: its addresses and name, and the
// system log.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/LocalAddresses.h"
#include "platform/SystemLog.h"

using namespace kv;

TEST(LocalAddresses, ListTheLoopbackAsSuch) {
    const auto all = LocalIpv4Addresses();
    bool loopback = false;
    for (const TLocalAddress& a : all) {
        EXPECT_FALSE(a.Interface.empty());
        // Three dots tell a dotted IPv4 text from an empty one or an IPv6 address.
        EXPECT_EQ(std::count(a.Address.begin(), a.Address.end(), '.'), 3) << a.Address;
        if (a.Address == "127.0.0.1") {
            loopback = true;
            EXPECT_TRUE(a.Loopback);
            EXPECT_TRUE(a.Up);
        }
    }
    EXPECT_TRUE(loopback);
    // The buffer is zeroed and gethostname is offered one byte less than its size, so name ends in
    // a null even when a long host name is cut to fit.
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(LocalHostName(), name);
}

TEST(SystemLog, NeverFailsItsCallerEvenWithoutALogDaemon) {
    EXPECT_NO_THROW(SystemLog("Kestrova-test", "pornit pe portul 8080", false));
    EXPECT_NO_THROW(SystemLog("Kestrova-test", "EROARE: test", true));
}
