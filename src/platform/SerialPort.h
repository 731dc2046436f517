// Serial port on termios for every serial device of the hub (card terminals,
// fiscal printers, customer display, scale).
//
// Port names, one rule for the whole system:
//   "/dev/ttyUSB0", "/tmp/x"  a name beginning with "/" is a path, used as is;
//   "COM3"                    COMn (any case) is /dev/ttyS<n-1>;
//   "ttyACM0"                 any other name is taken under /dev/.
// A leading "\\.\" (a device-namespace prefix carried over from settings made
// on another system) is dropped before the rule applies.
// A trailing " (indisponibil)" (the mark the configuration window's port
// lists put on a port that is not present; older windows stored it with the
// name) is dropped too.
//
// Reads follow the interval / multiplier / constant time-out model that the
// device protocols were written against (see TSerialTimeouts). Every wait also
// watches the port's abort signal, so Abort() from another thread ends a
// blocked Read or Write at once (status Aborted) and keeps doing so until
// ClearAbort() or the next Open().
//
// Not thread-safe apart from Abort()/ClearAbort() and one exception: a reader
// thread may Read (with its own time-outs, the overload taking them) while
// another thread Writes; otherwise one thread does the I/O at a time. A
// stopping owner calls Abort(), joins its reader, then Close().
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/UniqueFd.h"

namespace kv {

// Read and write time-outs in milliseconds.
//  - ReadInterval: longest gap allowed between two bytes once the first byte
//    of a read arrived (0: not used).
//  - ReadMultiplier * bytes asked + ReadConstant: total time a read may take
//    (both 0: no total limit).
//  - Both totals and the interval 0: a read waits until every byte asked came.
//  - ReadInterval = kMax, multiplier and constant 0: a read returns at once
//    with whatever is already received (possibly nothing).
//  - ReadInterval = kMax, ReadMultiplier = kMax, 0 < ReadConstant < kMax: a
//    read returns at once with what is buffered; with nothing buffered it
//    waits up to ReadConstant for the first byte and returns as soon as any
//    byte arrives.
//  - WriteMultiplier * bytes + WriteConstant: total time a write may take
//    (both 0: no limit).
struct TSerialTimeouts {
    static constexpr uint32_t kMax = 0xFFFFFFFFu;
    uint32_t ReadInterval = 0;
    uint32_t ReadMultiplier = 0;
    uint32_t ReadConstant = 0;
    uint32_t WriteMultiplier = 0;
    uint32_t WriteConstant = 0;
    bool operator==(const TSerialTimeouts&) const = default;
};

enum class TSerialFraming {
    F8N1,  // 8 data bits, no parity, 1 stop bit
    F7E1,  // 7 data bits, even parity (checked on input), 1 stop bit
};

// Character format spelled out, for devices set up field by field (the
// scale): data bits 5..8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// stop bits 0 one, 1 one and a half (two on this system), 2 two.
struct TSerialLineFormat {
    int DataBits = 8;
    int Parity = 0;
    int StopBits = 0;
    bool operator==(const TSerialLineFormat&) const = default;
};

struct TSerialSettings {
    uint32_t BaudRate = 9600;
    TSerialFraming Framing = TSerialFraming::F8N1;
    // When set, replaces Framing; values outside the ranges above are refused
    // like an unknown speed.
    std::optional<TSerialLineFormat> Format;
    // Modem lines after opening: asserted (true) or held inactive (false).
    // Lines a device has not (a pseudo-terminal) are skipped silently.
    bool Dtr = false;
    bool Rts = false;
    TSerialTimeouts Timeouts;
    // When false, a port that refuses the line settings is closed and Open
    // fails with OpenStage SettingsRefused; when true it stays open as it is
    // (some devices were always driven that way).
    bool IgnoreRefusedSettings = false;
    // Discard anything pending in both directions once the port is set up.
    bool PurgeOnOpen = true;
};

enum class TSerialOpenStage { Opened, OpenFailed, SettingsRefused };

// What a port reports about its line, for diagnostic log lines.
struct TSerialLineState {
    // The queue counts could be read; when not, QueueErrno says why (a port
    // whose device vanished fails here first).
    bool QueuesKnown = false;
    int QueueErrno = 0;
    size_t RxQueued = 0;
    size_t TxQueued = 0;
    // Line errors since the previous query (only real serial drivers keep
    // counters; a pseudo-terminal has none and CountersKnown stays false).
    bool CountersKnown = false;
    std::uint32_t Frame = 0;
    std::uint32_t Overrun = 0;
    std::uint32_t RxOverflow = 0;
    std::uint32_t Parity = 0;
    std::uint32_t Break = 0;
    // Modem status lines.
    bool ModemKnown = false;
    bool Dsr = false;
    bool Cts = false;
};

// Turns `tio` (the port's current settings) into the line settings asked
// for; false for speed 0 or a format out of range. A speed outside termios's
// table (14400, 28800, 56000...) is left as it was: the port sets it by value
// afterwards, and refuses it when the adapter cannot make it. (A
// pseudo-terminal keeps 8 bits without parity whatever it is told; real
// ports take 7E1.)
bool MakeLineSettings(termios& tio, const TSerialSettings& settings);

// Whether the adapter of a port takes a speed, for settings that are about to
// be saved: empty when it does, or when the port cannot be opened now (absent
// or in use: its connection will say what is wrong); otherwise the sentence
// that says it does not ("Viteza de 56000 baud nu este suportata de adaptorul
// portului COM3."). A speed of 0 or below is never one.
std::string SerialSpeedRefusal(const std::string& portName, std::int64_t baud);

// The device path a configured port name stands for (rule above).
std::string SerialDevicePath(const std::string& portName);
// The mark of a listed port that is not present, and a name without it.
inline constexpr const char* kPortUnavailableMark = " (indisponibil)";
std::string PortNameWithoutMark(const std::string& portName);

// The usual failure text of a port that cannot be opened:
// "Nu pot deschide portul " + name + " (eroare: " + code + ")".
std::string SerialOpenErrorText(const std::string& portName, int code);

// The serial ports of this machine, as names the serial layer opens as they
// are ("/dev/ttyS0", "/dev/ttyUSB1"). They are the entries of the kernel's tty
// class folder that stand for a device (they have a "device" link), without the
// placeholders the 8250 driver makes for every possible legacy port (their
// "type" reads 0). Sorted by the name without its trailing digits, then by the
// trailing number, so ttyS1, ttyS3, ttyS10 keep that order.
std::vector<std::string> ListSerialPorts(const std::string& AClassFolder);
// The tty class folder: "/sys/class/tty", or KESTROVA_TTY_CLASS_DIR when set
// (tests point it at a tree of their own).
std::string SerialPortClassFolder();

class TSerialPort {
public:
    TSerialPort();
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens the port exclusively (a second opener, root included, fails with
    // EBUSY while this one holds it), sets raw mode, speed, framing, no flow
    // control of any kind, the modem lines and the time-outs. Clears the
    // abort signal. On failure nothing stays open (unless
    // IgnoreRefusedSettings); Stage() and ErrorCode() say what failed and
    // ErrorText() holds the usual wording for it.
    bool Open(const std::string& portName, const TSerialSettings& settings);
    void Close(bool purge = false);
    bool IsOpen() const { return FFd.Valid(); }

    TSerialOpenStage Stage() const { return FStage; }
    // errno of the failed step (2 when the port does not exist).
    int ErrorCode() const { return FErrorCode; }
    // "Nu pot deschide portul ...", "Viteza de N baud nu este suportata de
    // adaptorul portului ..." or
    // "SetCommState a esuat (port ocupat sau parametri invalizi)".
    const std::string& ErrorText() const { return FErrorText; }
    // The settings were refused for the speed: the adapter cannot make it
    // (ErrorText() then says so).
    bool SpeedRefused() const { return FSpeedRefused; }
    // errno of line settings the port refused while IgnoreRefusedSettings
    // kept it open (0: the settings took).
    int RefusedSettingsError() const { return FRefusedSettingsErr; }
    const std::string& PortName() const { return FPortName; }
    const std::string& DevicePath() const { return FDevicePath; }

    // Reads up to `size` bytes under the current time-outs. Status Ok: all
    // bytes asked came, or (in the first-byte mode) at least one did. Timeout:
    // time ran out, Count holds what came. Closed/Error: the line is gone.
    TIoResult Read(void* buffer, size_t size);
    // The same with time-outs for this call only (the port's stay as they
    // are); lets a background reader poll in short slices.
    TIoResult Read(void* buffer, size_t size, const TSerialTimeouts& timeouts);
    // Writes everything within the write time-outs; Ok only when every byte
    // went out.
    TIoResult Write(const void* data, size_t size);
    TIoResult Write(const std::vector<uint8_t>& data) { return Write(data.data(), data.size()); }

    void SetTimeouts(const TSerialTimeouts& timeouts) { FTimeouts = timeouts; }
    const TSerialTimeouts& Timeouts() const { return FTimeouts; }

    // Discards received and/or not yet sent bytes.
    void Purge(bool input, bool output);
    // Asserts or drops a modem line; false when the device has no such line.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    // Bytes waiting to be read (0 when unknown).
    size_t Available() const;
    // Queue counts, the line errors counted since the previous call, and the
    // DSR and CTS lines.
    TSerialLineState LineState();

    void Abort() { FAbort.Raise(); }
    void ClearAbort() { FAbort.Clear(); }
    bool AbortRaised() const { return FAbort.Raised(); }

    // The raw descriptor, for tests and diagnostics.
    int Fd() const { return FFd.Get(); }

private:
    bool Fail(TSerialOpenStage stage, int code);
    bool ApplySettings(const TSerialSettings& settings, int& err);

    TUniqueFd FFd;
    std::string FPortName;
    std::string FDevicePath;
    TSerialOpenStage FStage = TSerialOpenStage::Opened;
    int FErrorCode = 0;
    int FRefusedSettingsErr = 0;
    bool FSpeedRefused = false;
    std::string FErrorText;
    TSerialTimeouts FTimeouts;
    TAbortSignal FAbort;
    // Error counters at the previous LineState() (reset by Open).
    bool FCountersBase = false;
    std::uint32_t FBase[5] = {};
};

}  // namespace kv
