// The terminal byte link and the adapters' common helpers, against fake
// devices on a pseudo-terminal and on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/ScriptedPaymentProvider.h"
#include "payments/AdapterBase.h"
#include "payments/TerminalLink.h"
#include "support/FakeDevice.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::Bytes;
using kvtest::BytesOf;

namespace {
// LastError is declared before Link, so it exists before the callback can be called and outlives
// the link. The callback holds this harness's address, so a harness must stay where it was built.
struct TLinkHarness {
    std::string LastError;
    TTerminalLink Link{[this](const std::string& e) { LastError = e; }};
};
}  // namespace

TEST(TerminalLinkSerial, MissingPortGivesTheOpenErrorText) {
    TLinkHarness h;
    EXPECT_FALSE(h.Link.OpenSerial("/dev/kv-no-such-port-9", 9600, false));
    // 2 is ENOENT, the system's code for a path that does not exist.
    EXPECT_EQ(h.LastError, "Nu pot deschide portul /dev/kv-no-such-port-9 (eroare: 2)");
    EXPECT_FALSE(h.Link.IsOpen());
}

TEST(TerminalLinkSerial, ReadsWritesAndNoticesAHangUp) {
    kvtest::TFakeSerialDevice dev;
    // The device answers 0x06 once exactly these three bytes have arrived. Anything else written
    // would show up in Unmatched.
    dev.Expect(Bytes({0x02, 0x41, 0x03}), Bytes({0x06}));
    TLinkHarness h;
    ASSERT_TRUE(h.Link.OpenSerial(dev.SlavePath(), 115200, true)) << h.LastError;
    EXPECT_EQ(h.Link.Mode(), TTerminalLinkMode::Serial);

    EXPECT_TRUE(h.Link.WriteAll({}));  // nothing to send
    ASSERT_TRUE(h.Link.WriteAll(Bytes({0x02, 0x41, 0x03})));
    // Preset to a value the device never sends, so the check proves that the byte was stored.
    std::uint8_t b = 0xEE;
    ASSERT_TRUE(h.Link.ReadByte(2000, b));
    EXPECT_EQ(b, 0x06);
    EXPECT_TRUE(dev.WaitExpectationsMet());
    EXPECT_TRUE(dev.Unmatched().empty());

    // Nothing pending: a budget of 0 makes one attempt and fails; the link stays.
    b = 0xEE;
    EXPECT_FALSE(h.Link.ReadByte(0, b));
    // A failed read also sets the byte to 0, so a caller can't mistake the previous byte for a new
    // one.
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(h.Link.IsOpen());
    EXPECT_FALSE(h.Link.Broken());

    // The line goes away: the link closes itself so the adapter reconnects.
    dev.Disconnect();
    EXPECT_FALSE(h.Link.ReadByte(2000, b));
    // Broken stays true after the link has closed itself. That tells a lost line from one that was
    // never opened or merely had nothing to read.
    EXPECT_TRUE(h.Link.Broken());
    EXPECT_FALSE(h.Link.IsOpen());
    h.Link.Close(true);  // closing a closed link is harmless
}

TEST(TerminalLinkTcp, ReadTimeoutKeepsTheLinkAPeerCloseBreaksIt) {
    kvtest::TFakeTcpDevice dev;
    dev.Expect(BytesOf("PING"), BytesOf("K"));
    TLinkHarness h;
    std::string used;
    ASSERT_TRUE(
        h.Link.OpenTcp("127.0.0.1", dev.Port(), 200, "Terminalul nu accepta conexiunea", used))
        << h.LastError;
    EXPECT_EQ(used, "127.0.0.1");
    EXPECT_EQ(h.Link.Mode(), TTerminalLinkMode::Tcp);
    ASSERT_TRUE(h.Link.WriteAll(BytesOf("PING")));
    std::uint8_t b = 0;
    ASSERT_TRUE(h.Link.ReadByte(0, b));  // the budget plays no part over TCP
    EXPECT_EQ(b, 'K');

    // Nothing arrives within the receive time-out: false, link kept.
    EXPECT_FALSE(h.Link.ReadByte(0, b));
    EXPECT_TRUE(h.Link.IsOpen());

    dev.Disconnect();
    EXPECT_FALSE(h.Link.ReadByte(0, b));
    EXPECT_TRUE(h.Link.Broken());
    EXPECT_FALSE(h.Link.IsOpen());
    // Writing on the closed link fails and reports through the error callback, unlike the reads
    // above, whose only checked sign is the false result.
    EXPECT_FALSE(h.Link.WriteAll(BytesOf("X")));
    EXPECT_EQ(h.LastError, "Eroare scriere pe socket TCP");

    // A second open after the close works again.
    ASSERT_TRUE(h.Link.OpenTcp("127.0.0.1", dev.Port(), 200, "refuzat", used));
    // A successful open clears the broken mark left by the earlier loss.
    EXPECT_FALSE(h.Link.Broken());
    // A TCP connect can complete before the peer's program has accepted it, so the count is waited
    // for rather than read at once.
    EXPECT_TRUE(dev.WaitUntil([&] { return dev.Accepted() == 2; }));
}

TEST(TerminalLinkTcp, RefusedConnectUsesTheAdaptersText) {
    int port = kvtest::FreePort();  // nobody listens there
    TLinkHarness h;
    std::string used;
    EXPECT_FALSE(h.Link.OpenTcp("127.0.0.1", static_cast<std::uint16_t>(port), 1000,
                                "Conexiune refuzata de terminal", used));
    // The caller's text is reported as it was given, with no error code added, unlike the serial
    // open error.
    EXPECT_EQ(h.LastError, "Conexiune refuzata de terminal");
    EXPECT_FALSE(h.Link.IsOpen());
}

TEST(TerminalLinkFields, SplitJoinAndHex) {
    using F = std::vector<std::string>;
    // Empty fields are kept, so n separators give n + 1 fields, and an empty text gives one empty
    // field. Positions in a message therefore don't shift when a field is blank.
    EXPECT_EQ(TTerminalLink::SplitFields("a||b", '|'), (F{"a", "", "b"}));
    EXPECT_EQ(TTerminalLink::SplitFields("", '|'), (F{""}));
    EXPECT_EQ(TTerminalLink::SplitFields("|", '|'), (F{"", ""}));
    F three{"a", "", "b"};
    // An index outside the list, on either side, reads as an empty field, so a short reply can be
    // picked apart without checking its length first.
    EXPECT_EQ(TTerminalLink::FieldAt(three, 5), "");
    EXPECT_EQ(TTerminalLink::FieldAt(three, -1), "");
    EXPECT_EQ(TTerminalLink::FieldAt(three, 2), "b");
    EXPECT_EQ(TTerminalLink::JoinFields(three, '|'), "a||b");
    EXPECT_EQ(TTerminalLink::JoinFields({}, '|'), "");
    EXPECT_EQ(TTerminalLink::HexDump(Bytes({0x02, 0x41, 0x03})), "02 41 03");
    // The upper-case form leaves a space after the last byte, which the lower-case form does not.
    EXPECT_EQ(TTerminalLink::HexDumpUpper(Bytes({0x3e, 0xaf})), "3E AF ");
    EXPECT_EQ(TTerminalLink::HexDump({}), "");
}

TEST(AdapterCommon, HexFormsOfLogLines) {
    EXPECT_EQ(HexLowerSpaced(Bytes({0x3e, 0x01, 0x00})), "3e 01 00");
    EXPECT_EQ(HexUpperTrailing(Bytes({0x3e, 0x01})), "3E 01 ");
    EXPECT_EQ(TlvValueText({}), "(gol)");
    // Two printable characters are shown as text with their hex. A single byte, even a printable
    // one, and a value holding an unprintable byte are shown as hex alone.
    EXPECT_EQ(TlvValueText(BytesOf("AB")), "\"AB\" [4142]");
    EXPECT_EQ(TlvValueText(BytesOf("A")), "$41");
    EXPECT_EQ(TlvValueText(Bytes({0x41, 0x07})), "$4107");
    EXPECT_EQ(LogAmount(1234), "12.34");
}

TEST(AdapterCommon, OpenComPortTexts) {
    TSerialPort port;
    std::string error;
    TComPortParams p;
    // PortName is still empty, so the open fails with this text before any device is tried.
    p.NoPortText = "Nu e configurat portul COM pentru AIM Hypercom T7";
    EXPECT_FALSE(OpenComPort(port, p, error));
    EXPECT_EQ(error, p.NoPortText);

    p.PortName = "/dev/kv-missing-port";
    p.OpenFailText = "Nu pot deschide {name} (err={code})";
    EXPECT_FALSE(OpenComPort(port, p, error));
    EXPECT_EQ(error, "Nu pot deschide /dev/kv-missing-port (err=2)");
    EXPECT_FALSE(port.IsOpen());

    kvtest::TFakeSerialDevice dev;
    p.PortName = dev.SlavePath();
    p.Settings.BaudRate = 9600;
    EXPECT_TRUE(OpenComPort(port, p, error)) << error;
    CloseComPort(port, true);
    EXPECT_FALSE(port.IsOpen());
    CloseComPort(port, true);
}

TEST(AdapterCommon, DateAndReportOperationsByFamily) {
    kvtest::TScriptedPaymentProvider serial(TProviderConfig{}, TReportFamily::Serial);
    kvtest::TScriptedPaymentProvider network(TProviderConfig{}, TReportFamily::Network);

    // The outputs start filled, with one record and a count of 9, so the checks prove that the
    // calls reset them.
    TTransRecordArray recs{TTransRecord{}};
    std::uint16_t count = 9;
    // The serial family answers these operations with success and no data, while the network
    // family below fails them and names the operation in its last error. Both empty the outputs.
    EXPECT_TRUE(serial.GetTransactionReport(0, recs));
    EXPECT_TRUE(recs.empty());
    EXPECT_TRUE(serial.GetTransactionRecordCount(count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(serial.SetCurrentDateTime());
    TTimePoint t{};
    EXPECT_TRUE(serial.GetDateTime(t));
    EXPECT_NE(t, TTimePoint{});
    EXPECT_EQ(serial.GetLastError(), "") << "serial family leaves the last error alone";

    count = 9;
    recs.assign(1, {});
    EXPECT_FALSE(network.GetTransactionReport(0, recs));
    EXPECT_TRUE(recs.empty());
    EXPECT_EQ(network.GetLastError(), "GetTransactionReport: nu este suportat pe acest provider.");
    EXPECT_FALSE(network.GetTransactionRecordCount(count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(network.GetLastError(),
              "GetTransactionRecordCount: nu este suportat pe acest provider.");
}

TEST(AdapterCommon, LostLinkClearsTheConnectedStateAndLogsOnce) {
    kvtest::TScriptedPaymentProvider a(TProviderConfig{});
    std::vector<std::string> lines;
    a.SetOnLog([&](const void* sender, const std::string& m) {
        EXPECT_EQ(sender, &a);
        lines.push_back(m);
    });
    ASSERT_TRUE(a.Connect());
    a.DropLink();
    // The second drop finds the adapter already disconnected, so it adds no line. A loss noticed
    // in two places is logged once.
    a.DropLink();
    EXPECT_FALSE(a.IsConnected());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Scripted] Legatura cu terminalul pierduta: scripted drop");
}

// Bytes that came while nobody read (a reply after an exchange gave up) are
// gone after DiscardInput; what comes later is read as usual.
TEST(TerminalLinkBoth, DiscardInputDropsWhatCameUnread) {
    kvtest::TFakeSerialDevice pty;
    kvtest::TFakeTcpDevice tcp;
    // The casts give both pointers one type, which a braced list in a range loop needs.
    for (kvtest::TFakeDevice* dev :
         {static_cast<kvtest::TFakeDevice*>(&pty), static_cast<kvtest::TFakeDevice*>(&tcp)}) {
        const bool serial = dev == &pty;
        SCOPED_TRACE(serial ? "serial" : "tcp");
        TLinkHarness h;
        std::string used;
        ASSERT_TRUE(serial ? h.Link.OpenSerial(pty.SlavePath(), 115200, false)
                           : h.Link.OpenTcp("127.0.0.1", tcp.Port(), 300, "refuzat", used))
            << h.LastError;
        if (!serial) {
            // The fake must have accepted the connection before it sends, or there would be nobody
            // to send to.
            ASSERT_TRUE(tcp.WaitUntil([&] { return tcp.Accepted() == 1; }));
        }
        // One write: once its first byte is readable, the rest came with it.
        dev->Send(BytesOf("XSTALE REPLY"));
        std::uint8_t b = 0;
        ASSERT_TRUE(h.Link.ReadByte(2000, b));
        EXPECT_EQ(b, 'X');
        h.Link.DiscardInput();
        EXPECT_FALSE(h.Link.ReadByte(0, b));
        EXPECT_TRUE(h.Link.IsOpen());
        dev->Send(BytesOf("N"));
        ASSERT_TRUE(h.Link.ReadByte(2000, b));
        EXPECT_EQ(b, 'N');
    }
}
