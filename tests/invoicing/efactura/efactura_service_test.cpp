// The token thread inside the running service: started with the service,
// writing to its log, ended at once by the stop.
#include <gtest/gtest.h>

#include "support/ServiceProcess.h"

namespace {

TEST(EfacturaServiceTest, TokenThreadRunsWithTheServiceAndStopsWithIt) {
    kvtest::TServiceProcess service;
    ASSERT_TRUE(service.Start()) << service.Diagnostics();
    EXPECT_TRUE(service.WaitLog(
        "[eFactura] Fir reinnoire automata token pornit - prima verificare in curs...", 10000))
        << service.Diagnostics();
    // The thread waits for hours; a stop that did not end that wait would
    // not end the process, and Stop would report the kill it took.
    EXPECT_EQ(service.Stop(), 0) << service.Diagnostics();
}

}  // namespace
