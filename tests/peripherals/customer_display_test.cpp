/*
 * Drives TCustomerDisplay over the fake's port, where the arriving bytes are compared with the
 * expected frames, and in simulation, where the row images and last bytes are read back from the
 * component itself. The fixture shortens the display waits before each test and clears them
 * afterwards. A port-backed test calls Attach, then Connect, and must allow for the clear frame
 * that Connect sends before any frame of its own.
 */
#include "peripherals/display/CustomerDisplay.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/FakeCustomerDisplay.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using kvtest::TFakeCustomerDisplay;

std::string Hex(const std::vector<uint8_t>& bytes) {
    return BytesToHex(bytes);
}

class CustomerDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("display.open.pause", 1);
        SetTimeoutForTests("display.write", 300);
        SetTimeoutForTests("display.drain", 300);
    }
    void TearDown() override { ClearTimeoutsForTests(); }

    // Must run while the display is disconnected, since SetPortName throws once it is connected.
    // The log handler captures the fixture, which outlives the displays local to each test.
    void Attach(TCustomerDisplay& d, TDisplayProtocol protocol = TDisplayProtocol::cdEPSON) {
        d.SetPortName(FFake.PortName());
        d.SetProtocol(protocol);
        d.SetDecimalSeparator('.');
        d.OnLog = [this](TCustomerDisplay&, const std::string& msg) { FLog.push_back(msg); };
    }

    TFakeCustomerDisplay FFake;
    std::vector<std::string> FLog;
};

// Connect clears the display; the last bytes then hold only the operation's
// own frame, and the display received both, in order.
TEST_F(CustomerDisplayTest, ConnectClearsThenTheFrameGoesOut) {
    TCustomerDisplay d;
    Attach(d);
    ASSERT_TRUE(d.Connect());
    const TDisplayResult r = d.ShowText("Ștefan", "Total");
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    // 3 lead-in bytes, 20 for row 1, 4 to move the cursor and 20 for row 2 make 47; Ș counts as
    // one column although it takes two bytes in UTF-8.
    EXPECT_EQ(r.BytesSent, 47);
    const std::vector<uint8_t> frame = BuildTextFrame(TDisplayProtocol::cdEPSON, "Ștefan", "Total");
    EXPECT_EQ(d.GetLastBytesHex(), Hex(frame));
    EXPECT_EQ(d.GetLastBytesCount(), 47);
    d.Disconnect();
    std::vector<uint8_t> expected = ClearFrame(TDisplayProtocol::cdEPSON);
    expected.insert(expected.end(), frame.begin(), frame.end());
    ASSERT_TRUE(FFake.WaitReceived(expected.size()));
    EXPECT_EQ(Hex(FFake.Received()), Hex(expected));
    // The row image is blank after Disconnect, whereas a connected display keeps the shown text
    // even when its write fails.
    EXPECT_EQ(d.SimRow1(), std::string(20, ' '));
    EXPECT_FALSE(d.Connected());
}

// Simulation: no port, no clear at Connect, every operation succeeds with the
// frame's length.
TEST_F(CustomerDisplayTest, SimulationNeedsNoPort) {
    TCustomerDisplay d;
    d.SetPortName("/nonexistent/display");
    d.SetSimMode(true);
    ASSERT_TRUE(d.Connect());
    EXPECT_EQ(d.GetLastBytesCount(), 0);
    d.SetProtocol(TDisplayProtocol::cdUTCEnhance);
    const TDisplayResult r = d.ShowText("a", "b");
    EXPECT_TRUE(r.Success);
    // The UTC Enhanced frame has a 7-byte lead-in before each row: 7 + 20 + 7 + 20 = 54.
    EXPECT_EQ(r.BytesSent, 54);
    EXPECT_EQ(d.SimRow1(), "a" + std::string(19, ' '));
}

// Quantity, unit price and value on row 2 under both decimal separators.
TEST_F(CustomerDisplayTest, ItemScreenUnderBothSeparators) {
    struct TCase {
        char Sep;
        double Qty, Price, Value;
        std::string Row2;
    };
    // Each row is 20 wide: "2x5.00" takes 6 and "10.00" takes 5, leaving 9 blanks between.
    // Quantities drop trailing zeros, while amounts keep two decimals.
    const TCase cases[] = {
        {'.', 2, 5, 10, "2x5.00         10.00"},
        {',', 2, 5, 10, "2x5,00         10,00"},
        {'.', 1.5, 2, 3, "1.5x2.00        3.00"},
        {',', 1.5, 2, 3, "1,5x2,00        3,00"},
    };
    for (const TCase& c : cases) {
        TCustomerDisplay d;
        d.SetSimMode(true);
        d.SetDecimalSeparator(c.Sep);
        ASSERT_TRUE(d.Connect());
        ASSERT_TRUE(d.ShowPOSItem("Cafea", c.Qty, c.Price, c.Value).Success);
        EXPECT_EQ(d.SimRow2(), c.Row2);
        const std::vector<uint8_t>& sent = d.LastBytes();
        // Works because this frame ends with row 2; a CD5220 frame has one more byte after it and
        // would shift the slice.
        EXPECT_EQ(std::string(sent.end() - 20, sent.end()), c.Row2);
    }
}

TEST_F(CustomerDisplayTest, AmountScreensAndLongLabel) {
    TCustomerDisplay d;
    d.SetSimMode(true);
    d.SetDecimalSeparator(',');
    ASSERT_TRUE(d.Connect());
    d.ShowPOSTotal(12.5);
    EXPECT_EQ(d.SimRow1(), "TOTAL:" + std::string(14, ' '));
    EXPECT_EQ(d.SimRow2(), "           12,50 RON");
    d.ShowPOSAmount("ABCDEFGHIJKLMNOPQRST", 1);
    EXPECT_EQ(d.SimRow1(), "ABCDEFGHIJKLMNOPQRST");
    d.ShowPOSThankYou();
    // 7 blanks, 9 characters and 4 blanks; centring with AlignInWidth would give 5 and 6 instead.
    EXPECT_EQ(d.SimRow1(), "       Multumim!    ");
}

// A display unplugged after Connect: the write fails with the system's
// reason, the component stays connected and never throws.
TEST_F(CustomerDisplayTest, VanishedDisplayFailsTheWrite) {
    TCustomerDisplay d;
    Attach(d);
    ASSERT_TRUE(d.Connect());
    ASSERT_TRUE(FFake.Vanish());
    const TDisplayResult r = d.ShowText("x", "y");
    EXPECT_FALSE(r.Success);
    EXPECT_FALSE(r.ErrorMsg.empty());
    EXPECT_TRUE(d.Connected());
    // The row image follows what was asked for, not what the port accepted.
    EXPECT_EQ(d.SimRow1(), "x" + std::string(19, ' '));
}

TEST_F(CustomerDisplayTest, OpenFailureAndSetterGuards) {
    TCustomerDisplay d;
    d.OnLog = [this](TCustomerDisplay&, const std::string& msg) { FLog.push_back(msg); };
    d.SetPortName("/nonexistent/display");
    EXPECT_FALSE(d.Connect());
    ASSERT_FALSE(FLog.empty());
    // rfind with position 0 is a prefix test; the system's reason after the colon is left open.
    EXPECT_EQ(FLog.back().rfind("Eroare deschidere /nonexistent/display: ", 0), 0u) << FLog.back();

    // A failed Connect leaves the component disconnected, so the port can still be changed and the
    // same object connected again.
    Attach(d);
    ASSERT_TRUE(d.Connect());
    EXPECT_THROW(d.SetPortName("COM2"), std::runtime_error);
    EXPECT_THROW(d.SetBaudRate(19200), std::runtime_error);
    // Unlike port and speed, the protocol may change while connected.
    EXPECT_NO_THROW(d.SetProtocol(TDisplayProtocol::cdRAW));
    EXPECT_EQ(FLog.back(), "Protocol schimbat la: RAW Text");
}

TEST_F(CustomerDisplayTest, RawBytesAndCursorGoOutUnchanged) {
    TCustomerDisplay d;
    Attach(d);
    ASSERT_TRUE(d.Connect());
    // The 3-byte clear frame from Connect has to arrive before the buffer is emptied, or it would
    // turn up late among the 8 bytes checked below.
    FFake.WaitReceived(3);
    FFake.ClearReceived();
    EXPECT_TRUE(d.SendRawBytes({0x1B, 0x40, 0xC3, 0x00}).Success);
    // Row 0 is raised to 1 and column 99 lowered to 20, sent column first as 14 01.
    EXPECT_TRUE(d.SetCursorPosition(0, 99).Success);
    ASSERT_TRUE(FFake.WaitReceived(8));
    EXPECT_EQ(Hex(FFake.Received()), "1B 40 C3 00 1F 24 14 01");
}

}  // namespace
}  // namespace kv
