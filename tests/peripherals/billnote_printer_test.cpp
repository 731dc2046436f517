#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fakes/FakeEscPosPrinter.h"
#include "peripherals/billnote/BillNotePrinter.h"
#include "support/FakeDevice.h"

using namespace kv;

namespace {

TEST(BillNoteStatus, PrinterAndPaperBytesDecideTheAnswer) {
    struct Case {
        std::optional<uint8_t> printer, paper;
        bool success;
        std::string message;  // its start
    } cases[] = {
        {0x1A, 0x12, false,
         "Imprimanta a raspuns, dar este OFFLINE (verifica alimentarea/cablul de retea)."},
        {0x1A, 0x72, false,
         "Imprimanta a raspuns, dar este OFFLINE (verifica alimentarea/cablul de retea)."},
        {0x12, 0x72, false, "Imprimanta a raspuns, dar semnaleaza hartie terminata."},
        {0x12, 0x12, true, ""},
        {std::nullopt, std::nullopt, false, "Imprimanta la 127.0.0.1:"},
        {0x12, std::nullopt, false, "Imprimanta la 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        kvtest::TFakeEscPosPrinter printer;
        printer.SetStatus(1, c.printer);
        printer.SetStatus(4, c.paper);
        const auto r = TBillNotePrinter::QueryStatus("127.0.0.1", printer.Port(), 300);
        EXPECT_EQ(r.Success, c.success) << r.ErrorMsg;
        EXPECT_EQ(r.ErrorMsg.rfind(c.message, 0), 0u) << r.ErrorMsg;
        if (!c.printer || !c.paper) {
            EXPECT_NE(r.ErrorMsg.find(std::to_string(printer.Port()) +
                                      " nu raspunde la interogarea de status ("),
                      std::string::npos)
                << r.ErrorMsg;
        }
    }
}

TEST(BillNoteStatus, NoAddressOrNoPrinter) {
    EXPECT_EQ(TBillNotePrinter::QueryStatus(" ", 9100, 100).ErrorMsg,
              "IP-ul imprimantei de note de plata nu e configurat pe acest calculator.");
    kvtest::TFakeEscPosPrinter refusing;
    refusing.SetRefusing(true);
    const auto r = TBillNotePrinter::QueryStatus("127.0.0.1", refusing.Port(), 300);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg.rfind("Imprimanta la 127.0.0.1:" + std::to_string(refusing.Port()) +
                                   " nu raspunde la interogarea de status (ConnectError): ",
                               0),
              0u)
        << r.ErrorMsg;
}

}  // namespace
