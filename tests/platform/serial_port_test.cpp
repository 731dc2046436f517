/*
 * Drives the serial port wrapper against a pseudo-terminal whose other end is held by a fake
 * device, which answers what the port writes or sends by itself. The tests follow a port's life:
 * name, opening, line settings, exchange, time limits, abort and hang-up. In the braces that give
 * time-outs the first three numbers rule reads: the quiet interval, the time per byte asked and
 * the constant added to it, in milliseconds. Lower time bounds sit just under the limit and upper
 * ones far above it, so a slow machine does not fail them.
 */
#include "platform/SerialPort.h"
#include "platform/SerialSpeed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/AwaitState.h"
#include "support/FakeDevice.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::Bytes;
using kvtest::BytesOf;
using kvtest::TBytes;
using kvtest::TFakeSerialDevice;
using Clock = std::chrono::steady_clock;

namespace {

// As the interval it selects a mode instead of a time. With zeros after it a read returns at once
// with what is there; with kMax in second place too, it waits for a first byte, up to the third
// number.
constexpr uint32_t kMax = TSerialTimeouts::kMax;

// Measured on the steady clock, which a change of the system time does not move, and cut down to
// whole milliseconds.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TSerialSettings Settings(TSerialTimeouts timeouts = {}, uint32_t baud = 115200,
                         TSerialFraming framing = TSerialFraming::F8N1) {
    TSerialSettings s;
    s.BaudRate = baud;
    s.Framing = framing;
    s.Timeouts = timeouts;
    return s;
}

// Shrinks the buffer to the count received, so a read cut short gives just the bytes that came.
// Bytes and a Timeout status can come together, which is why out carries the result separately.
TBytes ReadBytes(TSerialPort& port, size_t n, TIoResult* out = nullptr) {
    TBytes buf(n);
    TIoResult r = port.Read(buf.data(), n);
    buf.resize(r.Count);
    if (out) *out = r;
    return buf;
}

}  // namespace

TEST(SerialPortName, MapsConfiguredNamesToDevicePaths) {
    // COM ports count from 1 and ttyS devices from 0, so com12 becomes ttyS11, in capitals or not.
    // COM0 has no device before ttyS0 and COMX has no number; both are taken as plain device names
    // and only get /dev/ in front.
    struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/tmp/some/pty", "/tmp/some/pty"},
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"\\\\.\\COM3", "/dev/ttyS2"},
        {"ttyACM0", "/dev/ttyACM0"},
        {"COM0", "/dev/COM0"},
        {"COMX", "/dev/COMX"},
        // The window's "not present" mark, stored by older windows, is no part of the name.
        {"COM7 (indisponibil)", "/dev/ttyS6"},
        {"/dev/ttyUSB7 (indisponibil)", "/dev/ttyUSB7"},
    };
    for (auto& c : cases) EXPECT_EQ(SerialDevicePath(c.name), c.path) << c.name;
}

TEST(SerialPortOpen, PortThatCannotBeOpenedGivesTheOpenErrorText) {
    kvtest::TTempDir dir;
    kvtest::WriteText(dir.File("plain.txt"), "not a terminal");
    // The number is the errno of the failure: 2 (ENOENT) for a missing device, 25 (ENOTTY) for a
    // plain file that opens but is no terminal. The text keeps the name as configured, so COM240
    // is not shown as its device path.
    struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"/dev/kv-no-such-port", "Nu pot deschide portul /dev/kv-no-such-port (eroare: 2)"},
        {"COM240", "Nu pot deschide portul COM240 (eroare: 2)"},
        {dir.File("plain.txt"),
         "Nu pot deschide portul " + dir.File("plain.txt") + " (eroare: 25)"},
    };
    for (auto& c : cases) {
        TSerialPort port;
        EXPECT_FALSE(port.Open(c.name, Settings())) << c.name;
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Stage(), TSerialOpenStage::OpenFailed);
        EXPECT_EQ(port.ErrorText(), c.text);
    }
    // Trying a wrong path as a port must not write to that file or empty it.
    EXPECT_EQ(kvtest::ReadText(dir.File("plain.txt")), "not a terminal");
}

namespace {
// One framing and speed, with the termios values expected for them.
struct TFramingCase {
    TSerialFraming framing;
    uint32_t baud;
    speed_t speed;
    tcflag_t size;
    bool parity;
};
const TFramingCase kFramingCases[] = {
    {TSerialFraming::F8N1, 115200, B115200, CS8, false},
    {TSerialFraming::F7E1, 9600, B9600, CS7, true},
    {TSerialFraming::F8N1, 19200, B19200, CS8, false},
};

// Serves both the read-back from the terminal and the check of the bare structure, so it leaves
// out data bits and PARENB. INPCK can be checked in both, because it is an input flag and not part
// of the character format.
void ExpectRawNoFlowControl(const termios& tio, const TFramingCase& c) {
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parity) << "parity checked only with 7E1";
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u) << "one stop bit";
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
    EXPECT_EQ(tio.c_oflag & OPOST, 0u) << "raw";
    // CLOCAL makes the line ignore the modem's carrier signal, so a device that does not drive it
    // can still be used.
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
}

}  // namespace

TEST(SerialPortOpen, LineSettingsReadBackFromTheTerminal) {
    TFakeSerialDevice dev;
    for (auto& c : kFramingCases) {
        // A new port for each row on the same device: the next open succeeds only if the one
        // before let go of the device at the end of its scope.
        TSerialPort port;
        ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({}, c.baud, c.framing)))
            << port.ErrorText();
        termios tio{};
        ASSERT_EQ(::tcgetattr(port.Fd(), &tio), 0);
        ExpectRawNoFlowControl(tio, c);
    }
}

TEST(SerialPortOpen, LineSettingsAskedOfTheDriver) {
    // A pseudo-terminal always reports 8 bits without parity, so the data
    // bits and parity are checked on what the port hands to the driver.
    for (auto& c : kFramingCases) {
        termios tio{};
        // Starts from the opposite of what is wanted: flow control, line mode, echo, two stop
        // bits, odd parity and 5 data bits. A flag that is merely left alone then shows up as a
        // failure.
        tio.c_iflag = IXON | ICRNL | ISTRIP;
        tio.c_cflag = CRTSCTS | CSTOPB | PARODD | CS5;
        tio.c_lflag = ICANON | ECHO;
        tio.c_oflag = OPOST;
        ASSERT_TRUE(MakeLineSettings(tio, Settings({}, c.baud, c.framing)));
        ExpectRawNoFlowControl(tio, c);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ(tio.c_cflag & PARODD, 0u) << "even parity";
        EXPECT_EQ(tio.c_iflag & ISTRIP, 0u);
    }
}

// A format given field by field reaches the driver as asked; values outside
// the ranges are refused like an unknown speed.
TEST(SerialPortOpen, FieldByFieldFormat) {
    struct TCase {
        TSerialLineFormat Format;
        bool Valid;
        // Parity holds the stop bit flag as well; both are compared under one mask.
        tcflag_t Size, Parity;
        bool Checked;
    };
    // The numbers are data bits, parity and stop bits. Parity runs 0 none, 1 odd, 2 even, 3 mark,
    // 4 space; CMSPAR with PARODD is mark, without it space. Stop values 1 and 2 both set CSTOPB,
    // the one flag termios has for more than one stop bit. The last three rows each step just past
    // one range.
    const TCase cases[] = {
        {{8, 0, 0}, true, CS8, 0, false},
        {{7, 2, 0}, true, CS7, PARENB, true},
        {{7, 1, 2}, true, CS7, PARENB | PARODD | CSTOPB, true},
        {{5, 3, 1}, true, CS5, PARENB | PARODD | CMSPAR | CSTOPB, true},
        {{6, 4, 0}, true, CS6, PARENB | CMSPAR, true},
        {{9, 0, 0}, false, 0, 0, false},
        {{8, 5, 0}, false, 0, 0, false},
        {{8, 0, 3}, false, 0, 0, false},
    };
    for (const TCase& c : cases) {
        termios tio{};
        tio.c_cflag = CRTSCTS | CSTOPB | PARODD | CS5;
        TSerialSettings settings = Settings({}, 9600);
        // Framing still says 8N1 here, so the rows with 5, 6 or 7 bits pass only if Format
        // overrides it.
        settings.Format = c.Format;
        ASSERT_EQ(MakeLineSettings(tio, settings), c.Valid) << c.Format.DataBits;
        // For a refused format only the return value counts; what is left in tio is not compared.
        if (!c.Valid) continue;
        EXPECT_EQ(tio.c_cflag & CSIZE, c.Size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB), c.Parity);
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.Checked);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    }
}

TEST(SerialPortOpen, AnySpeedTheLineCanMakeIsSetByValue) {
    TFakeSerialDevice dev;
    // The first five speeds have no B constant in Linux termios and must reach the driver as plain
    // numbers. The last two have one, and must still take effect after an odd speed was set on the
    // same device.
    for (uint32_t baud : {14400u, 28800u, 56000u, 12345u, 250000u, 9600u, 115200u}) {
        TSerialPort port;
        ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({}, baud))) << baud << port.ErrorText();
        EXPECT_EQ(SerialSpeedOf(port.Fd()), baud);
        EXPECT_EQ(SerialSpeedRefusal(dev.SlavePath(), baud), "") << baud;
    }
}

TEST(SerialPortOpen, ASpeedThatIsNoneIsRefusedAtOpenAndBeforeSaving) {
    TFakeSerialDevice dev;
    TSerialPort port;
    EXPECT_FALSE(port.Open(dev.SlavePath(), Settings({}, 0)));
    EXPECT_EQ(port.Stage(), TSerialOpenStage::SettingsRefused);
    EXPECT_EQ(port.ErrorText(), "SetCommState a esuat (port ocupat sau parametri invalizi)");
    EXPECT_FALSE(port.IsOpen());
    auto lenient = Settings({}, 0);
    // The same zero speed now opens, and on the same object, so a refused open must leave the port
    // ready for another try.
    lenient.IgnoreRefusedSettings = true;
    EXPECT_TRUE(port.Open(dev.SlavePath(), lenient));
    port.Close();

    const struct {
        std::string Port;
        // Signed and wider than the uint32_t speed of the settings, so a negative entry is named
        // as it was typed instead of wrapping to a large number.
        std::int64_t Baud;
        std::string Refusal;
    } cases[] = {
        {dev.SlavePath(), 0, "Viteza de 0 baud nu este o viteza de port serial."},
        {dev.SlavePath(), -9600, "Viteza de -9600 baud nu este o viteza de port serial."},
        // A port that cannot be asked now is not judged: its connection tells.
        {"/dev/kestrova-no-such-port", 14400, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialSpeedRefusal(c.Port, c.Baud), c.Refusal) << c.Baud;
    // A port in use is not judged either.
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({}, 9600)));
    EXPECT_EQ(SerialSpeedRefusal(dev.SlavePath(), 56000), "");
}

TEST(SerialPortOpen, SecondOpenerIsKeptOutUntilTheFirstCloses) {
    TFakeSerialDevice dev;
    TSerialPort first, second;
    ASSERT_TRUE(first.Open(dev.SlavePath(), Settings()));
    EXPECT_FALSE(second.Open(dev.SlavePath(), Settings()));
    // Error 16 is EBUSY. Both ports live in one process, so the hold has to work between two opens
    // and not merely between processes.
    EXPECT_EQ(second.ErrorText(), "Nu pot deschide portul " + dev.SlavePath() + " (eroare: 16)");
    first.Close();
    EXPECT_TRUE(second.Open(dev.SlavePath(), Settings())) << second.ErrorText();
    second.Close();
    second.Close();  // harmless
    EXPECT_TRUE(first.Open(dev.SlavePath(), Settings())) << "reopening after close";
}

TEST(SerialPortIo, ExchangesBytesExactlyWithTheDevice) {
    TFakeSerialDevice dev;
    const TBytes request = Bytes({0x3e, 0x3d, 0x00, 0x00, 0x01, 0x00, 0x02});
    // The reply carries zeros, 0xff, a line feed and a carriage return, which a terminal in line
    // mode could change or act on; here they must arrive untouched.
    const TBytes reply = Bytes({0x3e, 0x3d, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0xff, 0x0a, 0x0d});
    dev.Expect(request, reply);
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({0, 0, 3000, 0, 3000})));
    ASSERT_TRUE(port.Write(request).Ok());
    TIoResult r;
    EXPECT_EQ(ReadBytes(port, reply.size(), &r), reply);
    EXPECT_TRUE(r.Ok());
    // Now the device's side: the request matched what was expected, and no other bytes came with
    // it.
    EXPECT_TRUE(dev.WaitExpectationsMet());
    EXPECT_TRUE(dev.Unmatched().empty());
    EXPECT_EQ(dev.Received(), request);
}

TEST(SerialPortIo, PurgeDiscardsWhatWasReceived) {
    TFakeSerialDevice dev;
    TSerialPort port;
    // With these limits a read does not wait, so the one after the purge returns at once from the
    // empty queue.
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({kMax, 0, 0, 0, 0})));
    dev.Send(BytesOf("stale"));
    // The bytes reach the port's input queue.
    kvtest::AwaitState([&] { return port.Available() >= 5; });
    ASSERT_EQ(port.Available(), 5u);
    // Only the first flag is set, and that is enough to empty the input queue.
    port.Purge(true, false);
    EXPECT_EQ(port.Available(), 0u);
    TIoResult r;
    EXPECT_TRUE(ReadBytes(port, 8, &r).empty());
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
}

// The three ways devices bound their reads.
TEST(SerialPortTimeouts, TotalTimeoutReturnsWhatCameWhenTimeRunsOut) {
    TFakeSerialDevice dev;
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({0, 0, 300, 0, 0})));

    auto start = Clock::now();
    TIoResult r;
    EXPECT_TRUE(ReadBytes(port, 4, &r).empty());
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_GE(MsSince(start), 290);

    // Multiplier counts per byte asked: 100 ms * 4 bytes + 100 ms.
    port.SetTimeouts({0, 100, 100, 0, 0});
    dev.Send(BytesOf("ab"));
    start = Clock::now();
    // Two of four bytes came, and the read still waits out its 500 ms: with an interval of 0 a
    // pause on the line does not end it.
    EXPECT_EQ(ReadBytes(port, 4, &r), BytesOf("ab"));
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_GE(MsSince(start), 490);
}

TEST(SerialPortTimeouts, IntervalTimeoutEndsAReadWhenTheLineGoesQuiet) {
    TFakeSerialDevice dev;
    dev.On(BytesOf("?"), BytesOf("abc"));
    TSerialPort port;
    // A total of ten minutes: a read that ends within a few did not wait it
    // out, and no bound races the machine.
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({50, 0, 600000, 0, 0})));
    ASSERT_TRUE(port.Write(BytesOf("?")).Ok());
    auto start = Clock::now();
    TIoResult r;
    // Of 64 bytes asked three come, and 50 ms of silence after them end the read. It reports
    // Timeout although it brought data.
    EXPECT_EQ(ReadBytes(port, 64, &r), BytesOf("abc"));
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_LT(MsSince(start), 300000) << "the ten-minute total must not be waited out";

    // The interval runs only after a first byte: with nothing coming the
    // total time-out governs.
    port.SetTimeouts({50, 0, 300, 0, 0});
    start = Clock::now();
    EXPECT_TRUE(ReadBytes(port, 4, &r).empty());
    EXPECT_GE(MsSince(start), 290);
}

TEST(SerialPortTimeouts, FirstByteModeReturnsAtOnceWithWhatIsThere) {
    TFakeSerialDevice dev;
    dev.On(BytesOf("?"), BytesOf("x"));
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({kMax, kMax, 600000, 0, 0})));
    ASSERT_TRUE(port.Write(BytesOf("?")).Ok());
    auto start = Clock::now();
    TIoResult r;
    // One byte of sixteen completes the read in this mode, so the status is Ok, where the interval
    // limit above gave Timeout.
    EXPECT_EQ(ReadBytes(port, 16, &r), BytesOf("x"));
    EXPECT_TRUE(r.Ok());
    EXPECT_LT(MsSince(start), 300000) << "the ten-minute total must not be waited out";

    port.SetTimeouts({kMax, kMax, 250, 0, 0});
    start = Clock::now();
    EXPECT_TRUE(ReadBytes(port, 16, &r).empty());
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_GE(MsSince(start), 240);
}

TEST(SerialPortTimeouts, ImmediateAndUnboundedReads) {
    TFakeSerialDevice dev;
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({kMax, 0, 0, 0, 0})));
    TIoResult r;
    EXPECT_TRUE(ReadBytes(port, 4, &r).empty());
    EXPECT_EQ(r.Status, TIoStatus::Timeout);

    // No limits at all: the read waits until every byte asked has come.
    port.SetTimeouts({0, 0, 0, 0, 0});
    // The answer comes in two pieces, so a read that ended with the first would return "12" alone.
    // The handler is set before the write that triggers it.
    dev.On(BytesOf("go"), [](const TBytes&, kvtest::TFakeDevice& d) {
        d.Send(BytesOf("12"));
        d.Send(BytesOf("34"));
    });
    ASSERT_TRUE(port.Write(BytesOf("go")).Ok());
    EXPECT_EQ(ReadBytes(port, 4, &r), BytesOf("1234"));
    EXPECT_TRUE(r.Ok());
}

TEST(SerialPortAbort, AbortWakesABlockedReadAtOnce) {
    TFakeSerialDevice dev;
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({0, 0, 0, 0, 0})));  // no time limit at all
    // Tells that the reader thread runs, not that it is already blocked. If Abort gets in before
    // the read, the result is the same, because an abort stays in force until cleared.
    std::promise<void> started;
    // The async policy forces a thread of its own; a deferred task would start only at get, and
    // the wait for started would not end.
    auto reader = std::async(std::launch::async, [&] {
        started.set_value();
        TIoResult r;
        ReadBytes(port, 8, &r);
        return r.Status;
    });
    started.get_future().wait();
    auto start = Clock::now();
    port.Abort();
    ASSERT_EQ(reader.wait_for(kvtest::kLongestWait), std::future_status::ready);
    EXPECT_EQ(reader.get(), TIoStatus::Aborted);
    EXPECT_LT(MsSince(start), std::chrono::milliseconds(kvtest::kLongestWait).count());

    // Stays aborted until cleared; then the port works again.
    TIoResult r;
    ReadBytes(port, 1, &r);
    EXPECT_EQ(r.Status, TIoStatus::Aborted);
    port.ClearAbort();
    // Replaces the unlimited wait, so a missing reply would end the read after two seconds.
    port.SetTimeouts({0, 0, 2000, 0, 0});
    dev.On(BytesOf("!"), BytesOf("k"));
    ASSERT_TRUE(port.Write(BytesOf("!")).Ok());
    EXPECT_EQ(ReadBytes(port, 1, &r), BytesOf("k"));
}

TEST(SerialPortIo, HungUpLineReportsABrokenLink) {
    TFakeSerialDevice dev;
    TSerialPort port;
    ASSERT_TRUE(port.Open(dev.SlavePath(), Settings({0, 0, 5000, 0, 0})));
    dev.Disconnect();
    TIoResult r;
    // The 5000 ms limit would give Timeout; the lost line must be reported as Broken instead, so a
    // caller can tell it from a silent device.
    ReadBytes(port, 4, &r);
    EXPECT_TRUE(r.Broken()) << IoStatusName(r.Status);
}
