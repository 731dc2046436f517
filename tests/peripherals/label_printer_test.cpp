/*
 * Prints labels over TCP to fake devices on the local machine and checks what arrives and what is
 * reported. PrintProductLabels builds the job, sends it and returns Success with an ErrorMsg. On
 * success the received bytes must equal those of BuildLabelBytes and the message is empty; on
 * failure the message must begin with a fixed text naming the address, the port and the kind of
 * error.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeEscPosPrinter.h"
#include "peripherals/label/LabelDrawing.h"
#include "peripherals/label/LabelPrinter.h"
#include "support/FakeDevice.h"

using namespace kv;

namespace {

using P = TLabelPrinterProtocol;

TEST(LabelPrinterWire, EachLanguageArrivesByteExactOnOneConnection) {
    kvtest::TFakeEscPosPrinter printer;
    TLabelExtraInfo extra;
    extra.ShopName = "Bacania \"La Ion\"";
    extra.WorkpointPhone = "0700 000 000";
    const P protocols[] = {P::lppTSPL, P::lppZPL, P::lppEPL, P::lppTPCL};
    for (P p : protocols) {
        // The blanks around the address must be trimmed, and quantity 0 must print one label,
        // which is why the expected job below is built with 1.
        const auto r = TLabelPrinter::PrintProductLabels(" 127.0.0.1 ", printer.Port(), p, 2.5,
                                                         "Br\xC3\xA2nz\xC4\x83", "12.40 Lei",
                                                         "5901234123457", extra, 0, 2000);
        EXPECT_TRUE(r.Success) << r.ErrorMsg;
        EXPECT_EQ(r.ErrorMsg, "");
    }
    // The received data is read after all four connections have closed, so that no job is compared
    // half received.
    ASSERT_TRUE(printer.WaitClosedConnections(4));
    const auto connections = printer.Connections();
    ASSERT_EQ(connections.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(connections[i], BuildLabelBytes(protocols[i], "Br\xC3\xA2nz\xC4\x83", "12.40 Lei",
                                                  "5901234123457", extra, 1, 2.5));
    // The literal ending, ten characters long, holds the quantity apart from BuildLabelBytes,
    // which supplies the other expectation.
    EXPECT_EQ(connections[0].substr(connections[0].size() - 10), "PRINT 1,1\n");
}

TEST(LabelPrinterWire, FailuresNameTheAddressAndPort) {
    kvtest::TFakeEscPosPrinter refusing;
    refusing.SetRefusing(true);
    kvtest::TStuckListener stuck;
    // A blank address has a message of its own, without address or port. A refused connection
    // counts as ConnectError and a listener that does not respond as TimeoutError. Port 70000 lies
    // above the highest TCP port, 65535, and is also reported as ConnectError.
    struct Case {
        std::string ip;
        int port;
        std::string start;
    } cases[] = {
        {"  ", 9100,
         "IP-ul imprimantei de etichete nu este configurat (Baza de date -> Etichete)."},
        {"127.0.0.1", refusing.Port(),
         "Nu s-a putut tipari eticheta la 127.0.0.1:" + std::to_string(refusing.Port()) +
             " (ConnectError): "},
        {"127.0.0.1", stuck.Port(),
         "Nu s-a putut tipari eticheta la 127.0.0.1:" + std::to_string(stuck.Port()) +
             " (TimeoutError): "},
        {"127.0.0.1", 70000, "Nu s-a putut tipari eticheta la 127.0.0.1:70000 (ConnectError): "},
    };
    for (const Case& c : cases) {
        const auto r = TLabelPrinter::PrintProductLabels(c.ip, c.port, P::lppTSPL, 2, "Lapte",
                                                         "5 Lei", "", {}, 1, 200);
        EXPECT_FALSE(r.Success);
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.ErrorMsg.rfind(c.start, 0), 0u) << r.ErrorMsg;
        // Equal length passes, since the text for a blank address may be complete as it stands.
        EXPECT_GT(r.ErrorMsg.size(), c.start.size() - 1);
    }
}

}  // namespace
