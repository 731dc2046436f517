/*
 * Runs the bill note printer's network calls against a fake ESC/POS printer on the local machine:
 * status query, test page, plain report and the note itself. The fake can answer, stay silent or
 * refuse connections, and it records what arrives on each connection. The byte builders are
 * compared alone where the output can be fixed in advance, and the print calls are then checked
 * through the recorded stream. That stream is read after the connection has closed, since before
 * then it may be incomplete.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "peripherals/billnote/BillNotePrinter.h"
#include "platform/Clock.h"
#include "support/FakeDevice.h"

using namespace kv;

namespace {

// In the first byte 0x1A differs from 0x12 by bit 0x08, which means offline; in the paper byte
// 0x72 differs from 0x12 by the bits 0x60, which mean paper out. Offline is reported first when
// both are set. Both answers are required: a printer that is online but silent about its paper
// counts as not responding.
TEST(BillNoteStatus, PrinterAndPaperBytesDecideTheAnswer) {
    struct Case {
        // No value makes the fake leave that query unanswered, so the 300 ms wait runs out.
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
        // Searching backwards from position 0 tests whether the text starts with the message. Only
        // the start is fixed, as the port and the cause that follow vary.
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
    // A blank address counts as none and gets its own message instead of a connection error.
    EXPECT_EQ(TBillNotePrinter::QueryStatus(" ", 9100, 100).ErrorMsg,
              "IP-ul imprimantei de note de plata nu e configurat pe acest calculator.");
    kvtest::TFakeEscPosPrinter refusing;
    // Refusing differs from silence: the connection itself fails, which the message marks as
    // ConnectError.
    refusing.SetRefusing(true);
    const auto r = TBillNotePrinter::QueryStatus("127.0.0.1", refusing.Port(), 300);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg.rfind("Imprimanta la 127.0.0.1:" + std::to_string(refusing.Port()) +
                                   " nu raspunde la interogarea de status (ConnectError): ",
                               0),
              0u)
        << r.ErrorMsg;
}

TEST(BillNoteTestPage, BytesAndDelivery) {
    TTimePoint at;
    ASSERT_TRUE(ParseDateTime("2026-12-17 09:05:03", at));
    const std::string expected =
        std::string("\x1B\x40\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11") + "TEST IMPRIMANTA\n" +
        std::string("\x1D\x21\x00\x1B\x45\x00", 6) +
        "\nNota de plata - Kestrova\n17.12.2026 09:05:03\n" + std::string("\x1B\x61\x00", 3) +
        std::string(48, '-') + "\n" +
        "IP: 10.0.0.7   Port: 9100\n"
        "Daca acest text e lizibil, imprimanta functioneaza corect.\n\n\n\n"
        "\x1D\x56\x01";
    // The builder takes the time as an argument and can be compared in full. PrintTestPage takes
    // none, so below only the address line and the closing cut are checked.
    EXPECT_EQ(BillNoteTestPageBytes("10.0.0.7", 9100, at), expected);

    kvtest::TFakeEscPosPrinter printer;
    const auto r = TBillNotePrinter::PrintTestPage("127.0.0.1", printer.Port(), 1000);
    EXPECT_TRUE(r.Success) << r.ErrorMsg;
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    const std::string got = printer.Connections().at(0);
    EXPECT_NE(got.find("IP: 127.0.0.1   Port: " + std::to_string(printer.Port()) + "\n"),
              std::string::npos);
    EXPECT_EQ(got.substr(got.size() - 3), "\x1D\x56\x01");

    printer.SetRefusing(true);
    EXPECT_EQ(TBillNotePrinter::PrintTestPage("127.0.0.1", printer.Port(), 300)
                  .ErrorMsg.rfind("Nu s-a putut tipari pagina de test la 127.0.0.1:" +
                                      std::to_string(printer.Port()) + " (ConnectError): ",
                                  0),
              0u);
    // An empty address is caught before any connection, so the refusing printer plays no part
    // here.
    EXPECT_EQ(TBillNotePrinter::PrintTestPage("", 9100, 300).ErrorMsg,
              "IP-ul imprimantei de note de plata nu e configurat pe acest calculator.");
}

TEST(BillNotePlainReport, BytesCopiesAndFailures) {
    const std::string nul(1, '\0');
    const std::string expected =
        "\x1B\x40\x1B\x61\x01\n\x1B\x45\x01\x1D\x21\x11"
        "Raport vanzari\n" +
        ("\x1D\x21" + nul + "\x1B\x45" + nul + "\x1B\x61" + nul) + std::string(48, '-') + "\n" +
        "Total: 12 \xE9 ?\n" + "\n" + "\x1B\x45\x01Sectiunea A\n\x1B\x45" + nul +
        "\n\n\n\x1D\x56\x01";
    // The title folded, e acute kept as one byte, the euro sign as "?", an
    // empty line kept, the 01 mark turned into bold; a missing logo is left out.
    const std::vector<std::string> lines = {"Total: 12 \xC3\xA9 \xE2\x82\xAC", "",
                                            "\x01Sec\xC8\x9Biunea A"};
    EXPECT_EQ(BillNotePlainReportBytes("Raport v\xC3\xA2nz\xC4\x83ri", lines, "/no/such/logo.png"),
              expected);

    kvtest::TFakeEscPosPrinter printer;
    const auto r = TBillNotePrinter::PrintPlainReport(
        "127.0.0.1", printer.Port(), "Raport v\xC3\xA2nz\xC4\x83ri", lines, 3, 1000, "");
    EXPECT_TRUE(r.Success) << r.ErrorMsg;
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    // Three copies are three complete reports in a row on one connection, each with its own reset
    // and cut, so every copy comes off as a separate slip.
    EXPECT_EQ(printer.Connections().at(0), expected + expected + expected);

    printer.SetRefusing(true);
    // Even with no lines and 0 copies the connection is attempted, so an unreachable printer is
    // still reported.
    EXPECT_EQ(TBillNotePrinter::PrintPlainReport("127.0.0.1", printer.Port(), "T", {}, 0, 300, "")
                  .ErrorMsg.rfind("Nu s-a putut tipari raportul la 127.0.0.1:" +
                                      std::to_string(printer.Port()) + " (ConnectError): ",
                                  0),
              0u);
}

// Asks for two copies and expects one connection carrying the same note twice.
TEST(BillNotePrint, CopiesGoOnOneConnection) {
    kvtest::TFakeEscPosPrinter printer;
    TBillNoteMeta meta;
    meta.NoteNumber = 41;
    const std::vector<TBillNoteItem> items = {{"Cafea", 1, 9, 9, 0}};
    const auto r = TBillNotePrinter::PrintNote("127.0.0.1", printer.Port(), {}, items, 0, meta, {},
                                               {}, 2, 1000);
    EXPECT_TRUE(r.Success) << r.ErrorMsg;
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    const std::string got = printer.Connections().at(0);
    // An odd length could not be two equal copies, and the split in the middle below relies on
    // this.
    ASSERT_EQ(got.size() % 2, 0u);
    // Equal halves mean that both copies match in everything, the printed time included.
    EXPECT_EQ(got.substr(0, got.size() / 2), got.substr(got.size() / 2));
    // The line ends right after the number because no order number was set.
    EXPECT_NE(got.find("Nota nr: 41\n"), std::string::npos);

    printer.SetRefusing(true);
    EXPECT_EQ(
        TBillNotePrinter::PrintNote("127.0.0.1", printer.Port(), {}, items, 0, meta, {}, {}, 1, 300)
            .ErrorMsg.rfind("Nu s-a putut tipari nota la 127.0.0.1:" +
                                std::to_string(printer.Port()) + " (ConnectError): ",
                            0),
        0u);
}

}  // namespace
