/*
 * Opens a terminal device as a serial port, sets its line parameters and moves bytes under
 * time-outs, and also lists the ports present. Open locks the device, applies the settings and
 * raises the modem lines as asked; Read and Write then try the non-blocking descriptor first and
 * wait only when it has nothing to give or no room. The time-outs given to Open serve later calls,
 * and the failure stage, code and text stay readable until the next Open. Speeds outside the
 * termios table take a second route, by value.
 */
#include "platform/SerialPort.h"

#include <string_view>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/SerialSpeed.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// False leaves `out` as it was. MakeLineSettings and ApplySettings both ask this table, so they
// agree on which speeds still have to be set by value.
bool BaudConstant(uint32_t baud, speed_t& out) {
    static const std::pair<uint32_t, speed_t> kTable[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},
        {150, B150},       {200, B200},       {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (auto& [value, constant] : kTable) {
        if (value == baud) {
            out = constant;
            return true;
        }
    }
    return false;
}

bool SetModemLine(int fd, int bit, bool on) {
    // The two ioctls set or clear just the bits passed, so changing DTR leaves RTS alone and the
    // other way round.
    int bits = bit;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

std::string SerialSpeedRefusalText(const std::string& portName, std::int64_t baud) {
    return "Viteza de " + std::to_string(baud) + " baud nu este suportata de adaptorul portului " +
           portName + ".";
}

}  // namespace

std::string PortNameWithoutMark(const std::string& portName) {
    const std::string_view mark = kPortUnavailableMark;
    if (portName.size() >= mark.size() &&
        std::string_view(portName).substr(portName.size() - mark.size()) == mark)
        return portName.substr(0, portName.size() - mark.size());
    return portName;
}

// COM numbers count from 1 and ttyS from 0: "COM1" and "\\.\COM1" give "/dev/ttyS0". A name that
// starts with a slash stays as it is, and "ttyUSB0" becomes "/dev/ttyUSB0".
std::string SerialDevicePath(const std::string& portName) {
    std::string name = PortNameWithoutMark(portName);
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    if (!name.empty() && name[0] == '/') return name;
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
        std::all_of(name.begin() + 3, name.end(),
                    [](unsigned char c) { return std::isdigit(c); })) {
        // stoul throws on a number too long for it. Such a name, like COM0 or COM5000, falls
        // through and is taken as a plain device name.
        try {
            unsigned long n = std::stoul(name.substr(3));
            if (n >= 1 && n <= 4096) return "/dev/ttyS" + std::to_string(n - 1);
        } catch (...) {
        }
    }
    return "/dev/" + name;
}

std::string SerialOpenErrorText(const std::string& portName, int code) {
    return "Nu pot deschide portul " + portName + " (eroare: " + std::to_string(code) + ")";
}

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
    Close();
}

// Records the failure and answers false, so Open can return it directly. FPortName must already be
// set, as the text for OpenFailed names the port.
bool TSerialPort::Fail(TSerialOpenStage stage, int code) {
    FStage = stage;
    FErrorCode = code;
    FErrorText = stage == TSerialOpenStage::OpenFailed
                     ? SerialOpenErrorText(FPortName, code)
                     : std::string("SetCommState a esuat (port ocupat sau parametri invalizi)");
    return false;
}

bool TSerialPort::Open(const std::string& portName, const TSerialSettings& settings) {
    Close();
    // An abort meant for the earlier opening must not end the first wait of this one.
    FAbort.Clear();
    FPortName = portName;
    FDevicePath = SerialDevicePath(portName);
    FStage = TSerialOpenStage::Opened;
    FErrorCode = 0;
    FErrorText.clear();

    if (portName.empty()) return Fail(TSerialOpenStage::OpenFailed, ENOENT);

    // Non-blocking for good: every wait goes through poll so it can be aborted.
    TUniqueFd fd(::open(FDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Fail(TSerialOpenStage::OpenFailed, errno);
    // Only terminals are ports: never write device bytes into an ordinary file.
    if (!::isatty(fd.Get())) return Fail(TSerialOpenStage::OpenFailed, ENOTTY);
    // TIOCEXCL does not hold back root, the advisory lock does; both are taken.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Fail(TSerialOpenStage::OpenFailed, errno == EWOULDBLOCK ? EBUSY : errno);
    ::ioctl(fd.Get(), TIOCEXCL);
    // FFd is filled only once the device has proved to be a terminal and the lock is held; the
    // failures above leave the port closed.
    FFd = std::move(fd);
    FTimeouts = settings.Timeouts;
    FCountersBase = false;

    int err = 0;
    FRefusedSettingsErr = 0;
    // The error is carried in err, not errno, because the calls in Close may overwrite errno.
    // FErrorText is replaced after Fail, which would otherwise leave its general text there.
    if (!ApplySettings(settings, err)) {
        if (!settings.IgnoreRefusedSettings) {
            Close();
            Fail(TSerialOpenStage::SettingsRefused, err);
            if (FSpeedRefused) FErrorText = SerialSpeedRefusalText(portName, settings.BaudRate);
            return false;
        }
        // With refusals ignored the port stays open on whatever settings the device has, and the
        // non-zero value here is the trace of it.
        FRefusedSettingsErr = err ? err : EINVAL;
    }
    // Lines a pseudo-terminal does not have: the ioctl fails and that is fine.
    SetDtr(settings.Dtr);
    SetRts(settings.Rts);
    // Comes after the settings, so bytes received under the previous speed or framing are thrown
    // away as well.
    if (settings.PurgeOnOpen) Purge(true, true);
    return true;
}

// Edits settings read from the device. When it answers false, tio may be half changed and must not
// be applied.
bool MakeLineSettings(termios& tio, const TSerialSettings& settings) {
    speed_t speed = B38400;
    // A speed outside the table is set by the port afterwards (termios2).
    const bool inTable = BaudConstant(settings.BaudRate, speed);
    // Zero is refused because on a terminal speed 0 means hang up, not a line speed.
    if (!inTable && settings.BaudRate == 0) return false;
    ::cfmakeraw(&tio);
    // cfmakeraw leaves flags such as IXOFF, INPCK and CRTSCTS as the last user set them, and it
    // sets CS8. They are cleared here before the wanted framing is added with |=; a size left in
    // place would mix with the new one. Without HUPCL, closing the port does not drop the modem
    // lines.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CMSPAR);
    // CLOCAL ignores the carrier line, which many devices do not wire; CREAD turns the receiver
    // on.
    tio.c_cflag |= CLOCAL | CREAD;
    // An explicit format wins over Framing, which is looked at only without one.
    if (settings.Format) {
        const TSerialLineFormat& f = *settings.Format;
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        // Checked before DataBits becomes an index: 8 data bits pick kSizes[3], CS8.
        if (f.DataBits < 5 || f.DataBits > 8 || f.Parity < 0 || f.Parity > 4 || f.StopBits < 0 ||
            f.StopBits > 2) {
            return false;
        }
        tio.c_cflag |= kSizes[f.DataBits - 5];
        if (f.Parity != 0) {
            tio.c_cflag |= PARENB;
            tio.c_iflag |= INPCK;
            // 1 is odd, 2 even, 3 mark and 4 space: CMSPAR fixes the parity bit, at 1 with PARODD
            // and at 0 without.
            if (f.Parity == 1 || f.Parity == 3) tio.c_cflag |= PARODD;
            if (f.Parity >= 3) tio.c_cflag |= CMSPAR;
        }
        // termios has a single flag for more than one stop bit, so the values 1 and 2 set up the
        // same line.
        if (f.StopBits != 0) tio.c_cflag |= CSTOPB;
    } else if (settings.Framing == TSerialFraming::F7E1) {
        tio.c_cflag |= CS7 | PARENB;
        tio.c_iflag |= INPCK;
    } else {
        tio.c_cflag |= CS8;
    }
    // VMIN 1 with a non-blocking descriptor: an empty read says EAGAIN (with
    // VMIN 0 it would return 0, indistinguishable from a hang-up); every wait
    // is done by poll, where the time-outs and the abort signal apply.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // For other speeds tio keeps the speed read from the device until ApplySettings sets the
    // wanted one.
    if (inTable) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    return true;
}

std::string SerialSpeedRefusal(const std::string& portName, std::int64_t baud) {
    // Checked before the cast to 32 bits, where 4294967296 would turn into 0.
    if (baud <= 0 || baud > UINT32_MAX)
        return "Viteza de " + std::to_string(baud) + " baud nu este o viteza de port serial.";
    TSerialSettings settings;
    settings.BaudRate = static_cast<uint32_t>(baud);
    // This really opens the port to ask the driver, so the lock is taken and the settings change;
    // bytes already waiting are left for whoever opens it next.
    settings.PurgeOnOpen = false;
    TSerialPort port;
    if (port.Open(portName, settings)) return "";
    // A port that is absent or in use cannot be asked now: its connection
    // will say what is wrong.
    return port.SpeedRefused() ? port.ErrorText() : "";
}

bool TSerialPort::ApplySettings(const TSerialSettings& settings, int& err) {
    // Raised solely when setting a speed by value fails, which lets Open and SerialSpeedRefusal
    // tell a refused speed from a refused format.
    FSpeedRefused = false;
    // Starts from the device's present settings, so fields that MakeLineSettings does not touch
    // keep their values.
    termios tio{};
    if (::tcgetattr(FFd.Get(), &tio) != 0) {
        err = errno;
        return false;
    }
    if (!MakeLineSettings(tio, settings)) {
        err = EINVAL;
        return false;
    }
    if (::tcsetattr(FFd.Get(), TCSANOW, &tio) != 0) {
        err = errno;
        return false;
    }
    speed_t inTable;
    if (BaudConstant(settings.BaudRate, inTable)) return true;
    // Any other speed the adapter's driver can make: asked by value, and
    // taken when what the driver set is within the 3 % a serial line bears.
    uint32_t actual = 0;
    // Asked for 250000 baud, asked / 33 is 7575, so 242425 to 257575 is accepted. The larger value
    // comes first in the subtraction because both are unsigned.
    const uint32_t asked = settings.BaudRate;
    if (!SetAnySerialSpeed(FFd.Get(), asked, actual, err) ||
        (actual > asked ? actual - asked : asked - actual) > asked / 33) {
        // The driver may accept the request and still land too far off; err is then 0 and needs a
        // value of its own.
        if (err == 0) err = EINVAL;
        FSpeedRefused = true;
        return false;
    }
    return true;
}

void TSerialPort::Close(bool purge) {
    // Closing a closed port does nothing, so Open and the destructor can call this without asking.
    if (!FFd) return;
    if (purge) Purge(true, true);
    // Exclusive mode outlives this descriptor when someone else keeps the
    // terminal open; drop it so the port can be opened again.
    ::ioctl(FFd.Get(), TIOCNXCL);
    ::flock(FFd.Get(), LOCK_UN);
    FFd.Reset();
}

TIoResult TSerialPort::Read(void* buffer, size_t size) {
    return Read(buffer, size, FTimeouts);
}

// The time-outs combine in three ways. ReadInterval kMax with both others 0 takes what is buffered
// and returns. ReadInterval and ReadMultiplier kMax with a constant between waits that long for
// the first bytes and returns with them. Otherwise a total limit and a gap limit between bytes
// apply together. After a time-out, Count still tells how many bytes are in the buffer.
TIoResult TSerialPort::Read(void* buffer, size_t size, const TSerialTimeouts& timeouts) {
    TIoResult res;
    if (!FFd) {
        res.Status = TIoStatus::Error;
        res.Errno = EBADF;
        return res;
    }
    if (size == 0) return res;

    const auto t = timeouts;
    const bool immediate =
        t.ReadInterval == TSerialTimeouts::kMax && t.ReadMultiplier == 0 && t.ReadConstant == 0;
    const bool firstByte = t.ReadInterval == TSerialTimeouts::kMax &&
                           t.ReadMultiplier == TSerialTimeouts::kMax && t.ReadConstant > 0 &&
                           t.ReadConstant < TSerialTimeouts::kMax;
    const auto start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (firstByte) {
        deadline = start + std::chrono::milliseconds(t.ReadConstant);
    } else if (!immediate) {
        // Reading 10 bytes with multiplier 2 and constant 50 allows 70 ms in total. The sum is
        // made in 64 bits so a large multiplier cannot overflow, and a total of 0 sets no limit.
        uint64_t total = static_cast<uint64_t>(t.ReadMultiplier) * size + t.ReadConstant;
        if (total > 0) deadline = start + std::chrono::milliseconds(total);
    }
    const uint32_t interval =
        (immediate || firstByte || t.ReadInterval == TSerialTimeouts::kMax) ? 0 : t.ReadInterval;
    Clock::time_point lastByte = start;

    auto* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        // Reading comes before the time check, so bytes that have already arrived are delivered
        // even when the time is spent.
        ssize_t n = ::read(FFd.Get(), out + res.Count, size - res.Count);
        if (n > 0) {
            res.Count += static_cast<size_t>(n);
            lastByte = Clock::now();
            if (res.Count == size) return res;
            if (firstByte) return res;
            continue;  // more may already be buffered
        }
        if (n == 0) {  // end of file on a terminal: the line was hung up
            res.Status = TIoStatus::Closed;
            return res;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            res.Status = TIoStatus::Error;
            res.Errno = errno;
            return res;
        }
        if (immediate) {
            res.Status = TIoStatus::Timeout;
            return res;
        }
        // -1 means no limit has been found yet.
        int64_t waitMs = -1;
        if (deadline) waitMs = MsUntil(*deadline);
        // The gap limit starts with the first byte; until then just the total counts. With 50 ms
        // of the total left, an interval of 20 and the last byte 5 ms ago, the wait is 15 ms.
        if (interval > 0 && res.Count > 0) {
            int64_t gapLeft = MsUntil(lastByte + std::chrono::milliseconds(interval));
            waitMs = waitMs < 0 ? gapLeft : std::min(waitMs, gapLeft);
        }
        // Asks first whether a limit applies, or the -1 of an unlimited wait would pass for time
        // run out.
        if ((deadline || (interval > 0 && res.Count > 0)) && waitMs <= 0) {
            res.Status = TIoStatus::Timeout;
            return res;
        }
        // Ready or timed out: the next turn reads or finds the time spent.
        if (!WaitForNextTurn(FFd.Get(), POLLIN, waitMs, FAbort, res)) return res;
    }
}

TIoResult TSerialPort::Write(const void* data, size_t size) {
    TIoResult res;
    if (!FFd) {
        res.Status = TIoStatus::Error;
        res.Errno = EBADF;
        return res;
    }
    // One limit for the whole buffer, fixed before the first attempt; partial writes do not extend
    // it. A total of 0 waits without limit.
    const uint64_t total =
        static_cast<uint64_t>(FTimeouts.WriteMultiplier) * size + FTimeouts.WriteConstant;
    std::optional<Clock::time_point> deadline;
    if (total > 0) deadline = Clock::now() + std::chrono::milliseconds(total);
    const auto* in = static_cast<const uint8_t*>(data);
    while (res.Count < size) {
        ssize_t n = ::write(FFd.Get(), in + res.Count, size - res.Count);
        if (n > 0) {
            // The driver may take part of the data, and the next turn goes on behind it. After a
            // time-out or an error, Count says how much was taken.
            res.Count += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // A terminal answers writes with EIO after a hang-up, so it is reported as closed,
            // like the end of file in Read.
            res.Status = errno == EIO ? TIoStatus::Closed : TIoStatus::Error;
            res.Errno = errno;
            return res;
        }
        int64_t waitMs = deadline ? MsUntil(*deadline) : -1;
        if (deadline && waitMs <= 0) {
            res.Status = TIoStatus::Timeout;
            return res;
        }
        if (!WaitForNextTurn(FFd.Get(), POLLOUT, waitMs, FAbort, res)) return res;
    }
    // The bytes are with the driver now but may not have left yet; TxQueued in LineState shows
    // what is still waiting.
    return res;
}

void TSerialPort::Purge(bool input, bool output) {
    // Purging discards the queues; output not yet sent is lost, not flushed to the line.
    if (!FFd || (!input && !output)) return;
    ::tcflush(FFd.Get(), input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
}

bool TSerialPort::SetDtr(bool on) {
    return FFd && SetModemLine(FFd.Get(), TIOCM_DTR, on);
}

bool TSerialPort::SetRts(bool on) {
    return FFd && SetModemLine(FFd.Get(), TIOCM_RTS, on);
}

size_t TSerialPort::Available() const {
    int n = 0;
    // A closed port or a failed query also answers 0; LineState tells these from an empty queue.
    if (!FFd || ::ioctl(FFd.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

// Gathers queues, error counters and modem lines, with a separate Known flag for each group.
// Failing to read the queues ends the query; a device without counters or modem lines still gets
// the rest reported.
TSerialLineState TSerialPort::LineState() {
    TSerialLineState st;
    if (!FFd) {
        st.QueueErrno = EBADF;
        return st;
    }
    int rx = 0, tx = 0;
    if (::ioctl(FFd.Get(), FIONREAD, &rx) != 0 || ::ioctl(FFd.Get(), TIOCOUTQ, &tx) != 0) {
        st.QueueErrno = errno;
        return st;
    }
    st.QueuesKnown = true;
    st.RxQueued = rx > 0 ? static_cast<size_t>(rx) : 0;
    st.TxQueued = tx > 0 ? static_cast<size_t>(tx) : 0;
    serial_icounter_struct ic{};
    if (::ioctl(FFd.Get(), TIOCGICOUNT, &ic) == 0) {
        const std::uint32_t now[5] = {
            static_cast<std::uint32_t>(ic.frame), static_cast<std::uint32_t>(ic.overrun),
            static_cast<std::uint32_t>(ic.buf_overrun), static_cast<std::uint32_t>(ic.parity),
            static_cast<std::uint32_t>(ic.brk)};
        std::uint32_t delta[5] = {};
        // The first query of an opening has no baseline: errors counted
        // before this opening are not this line's news.
        if (FCountersBase)
            for (int i = 0; i < 5; ++i) delta[i] = now[i] - FBase[i];
        // The base moves with each successful query, so an error is reported once, to the first
        // caller that asks. Unsigned subtraction survives a counter that wraps: from 4294967295 to
        // 2 gives 3.
        for (int i = 0; i < 5; ++i) FBase[i] = now[i];
        FCountersBase = true;
        st.CountersKnown = true;
        st.Frame = delta[0];
        st.Overrun = delta[1];
        st.RxOverflow = delta[2];
        st.Parity = delta[3];
        st.Break = delta[4];
    }
    int bits = 0;
    if (::ioctl(FFd.Get(), TIOCMGET, &bits) == 0) {
        st.ModemKnown = true;
        st.Dsr = (bits & TIOCM_DSR) != 0;
        st.Cts = (bits & TIOCM_CTS) != 0;
    }
    return st;
}

std::string SerialPortClassFolder() {
    const char* dir = std::getenv("KESTROVA_TTY_CLASS_DIR");
    return dir && *dir ? std::string(dir) : std::string("/sys/class/tty");
}

// Lists the entries of the class folder that have a device behind them, in the order people count:
// ttyUSB2 comes before ttyUSB10.
std::vector<std::string> ListSerialPorts(const std::string& AClassFolder) {
    namespace fs = std::filesystem;
    struct TPort {
        std::string Stem;
        unsigned long long Number = 0;
        std::string Name;
    };
    std::vector<TPort> ports;
    std::error_code ec;
    // A folder that cannot be read gives an empty list, and an error on the way ends the list with
    // the ports found so far.
    for (fs::directory_iterator it(AClassFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code linkEc;
        // symlink_status looks at the "device" link itself, so it counts even when its target
        // cannot be reached.
        if (!fs::exists(fs::symlink_status(entry / "device", linkEc))) continue;
        // An 8250 placeholder: a port number with no hardware behind it.
        if (std::ifstream type(entry / "type"); type) {
            std::string value;
            type >> value;
            if (value == "0") continue;
        }
        TPort p;
        p.Name = entry.filename().string();
        // Walks back over the closing digits: "ttyUSB10" splits into "ttyUSB" and 10, and a name
        // without digits gets number 0.
        size_t cut = p.Name.size();
        while (cut > 0 && std::isdigit(static_cast<unsigned char>(p.Name[cut - 1]))) --cut;
        p.Stem = p.Name.substr(0, cut);
        // At most 18 digits count, so a freak name cannot overflow the number.
        const std::string digits = p.Name.substr(cut);
        p.Number =
            digits.empty() ? 0 : std::stoull(digits.substr(0, std::min<size_t>(18, digits.size())));
        ports.push_back(std::move(p));
    }
    std::sort(ports.begin(), ports.end(), [](const TPort& a, const TPort& b) {
        if (a.Stem != b.Stem) return a.Stem < b.Stem;
        if (a.Number != b.Number) return a.Number < b.Number;
        // Names such as "tty1" and "tty01" share stem and number; the full name gives them a fixed
        // order.
        return a.Name < b.Name;
    });
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& p : ports) names.push_back("/dev/" + p.Name);
    return names;
}

}  // namespace kv
