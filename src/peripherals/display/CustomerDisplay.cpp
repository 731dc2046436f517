/*
 * Drives a two-row customer display through one output path. The sale methods turn their values
 * into two texts, ShowText stores these in the mirror rows and has a protocol frame built, and
 * WriteBytes sends the frame or, in simulation, only logs it. The log and update callbacks run
 * inside these calls, on the caller's thread. Connect has to come before output meant for the
 * device, because WriteBytes treats an unconnected object like a simulated one.
 */
#include "peripherals/display/CustomerDisplay.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/Regional.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const std::string kBlankRow(kDisplayWidth, ' ');

// One setting serves two waits: OpenPort fixes it as the port's write timeout, while WriteBytes
// reads it afresh for each DSR wait.
int WriteWaitMs() {
    return TimeoutMs("display.write", 2000);
}

std::string SystemText(int code) {
    return std::strerror(code);
}

}  // namespace

TCustomerDisplay::TCustomerDisplay() = default;

// On a connected object this still fires OnLog and OnUpdate, so whatever the callbacks capture
// must outlive the display. After an explicit Disconnect it does nothing.
TCustomerDisplay::~TCustomerDisplay() {
    Disconnect();
}

void TCustomerDisplay::SetPortName(const std::string& name) {
    // The open port was configured with the old name and speed, so a change now would make the
    // fields and log lines disagree with the real connection.
    if (FConnected) throw std::runtime_error("Nu se poate schimba portul cat timp e conectat.");
    FPortName = name;
}

void TCustomerDisplay::SetBaudRate(int32_t baud) {
    if (FConnected) {
        throw std::runtime_error("Nu se poate schimba baud rate-ul cat timp e conectat.");
    }
    FBaudRate = baud;
}

// Unlike port and speed, this may change while connected, since the protocol is only consulted
// when a frame is built; the next text or clear uses it.
void TCustomerDisplay::SetProtocol(TDisplayProtocol protocol) {
    FProtocol = protocol;
    DoLog(fmt::format("Protocol schimbat la: {}", DisplayProtocolToStr(protocol)));
}

char TCustomerDisplay::Separator() const {
    return FSeparator ? FSeparator : DecimalSeparator();
}

void TCustomerDisplay::DoLog(const std::string& msg) {
    if (OnLog) OnLog(*this, msg);
}

void TCustomerDisplay::DoUpdate() {
    if (OnUpdate) OnUpdate(*this, FSimRow1, FSimRow2);
}

// True means the port is open, or simulated, and not that the display took the first frame: the
// result of the initial clear is not passed on. A repeated call returns at once and does not clear
// the screen again.
bool TCustomerDisplay::Connect() {
    if (FConnected) return true;
    const std::string protocol = DisplayProtocolToStr(FProtocol);
    if (FSimMode) {
        FConnected = true;
        DoLog(fmt::format("Conectat in mod SIMULARE pe {} ({} baud, {})", FPortName, FBaudRate,
                          protocol));
        return true;
    }
    if (!OpenPort()) return false;
    // Must be set before Initialize: WriteBytes would otherwise take the simulation branch and the
    // clearing frame would never reach the port.
    FConnected = true;
    DoLog(fmt::format("Conectat: {} | {},8,N,1 | Protocol: {}", FPortName, FBaudRate, protocol));
    Initialize();
    return true;
}

// Works on a local port that is moved into FPort only at the very end, so a failed open leaves the
// object without a port and Connect can simply be tried again.
bool TCustomerDisplay::OpenPort() {
    auto port = std::make_unique<TSerialPort>();
    TSerialSettings settings;
    settings.BaudRate = static_cast<uint32_t>(FBaudRate);
    settings.Framing = TSerialFraming::F8N1;
    settings.Dtr = true;
    settings.Rts = true;
    settings.Timeouts.ReadInterval = 50;
    settings.Timeouts.ReadConstant = 500;
    settings.Timeouts.WriteConstant = static_cast<uint32_t>(WriteWaitMs());
    settings.PurgeOnOpen = false;
    if (!port->Open(FPortName, settings)) {
        if (port->Stage() == TSerialOpenStage::SettingsRefused) {
            DoLog("Eroare SetCommState");
        } else {
            DoLog(
                fmt::format("Eroare deschidere {}: {}", FPortName, SystemText(port->ErrorCode())));
        }
        return false;
    }
    port->Purge(true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs("display.open.pause", 30)));
    // Linux has no DSR output flow control: when the display raises DSR the
    // writes wait for it themselves (WriteBytes).
    const TSerialLineState line = port->LineState();
    // DSR is sampled once, after the pause. A display that raises it later is written to without
    // the handshake until the port is opened again.
    FDsrHandshake = line.ModemKnown && line.Dsr;
    if (FDsrHandshake) {
        DoLog("DSR activ pe afisaj - handshake DTR/DSR pornit.");
    } else {
        DoLog(
            "DSR inactiv (cablu fara DSR sau afisaj care nu-l foloseste) - fara handshake "
            "hardware.");
    }
    FPort = std::move(port);
    DoLog(fmt::format("Port {} deschis: {},8,N,1", FPortName, FBaudRate));
    return true;
}

// Polls every 5 ms until the send queue is empty, and gives up at once when the queue length is
// not known. The limit is checked after the sleep, so at least one pause happens while bytes are
// queued.
void TCustomerDisplay::WaitOutputDrained(int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const TSerialLineState line = FPort->LineState();
        if (!line.QueuesKnown || line.TxQueued == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return;
    }
}

void TCustomerDisplay::ClosePort() {
    if (!FPort || !FPort->IsOpen()) return;
    // Gives the last frame time to leave before the port is closed under it.
    WaitOutputDrained(TimeoutMs("display.drain", 2000));
    FPort->Close();
    FPort.reset();
    DoLog(fmt::format("Port {} inchis.", FPortName));
}

// Blanks only the mirror rows; no clearing frame is sent, so the device is not told to drop its
// last text. The connected check makes repeated calls harmless and silent.
void TCustomerDisplay::Disconnect() {
    if (!FConnected) return;
    ClosePort();
    FConnected = false;
    FSimRow1 = kBlankRow;
    FSimRow2 = kBlankRow;
    DoLog("Deconectat.");
    DoUpdate();
}

TDisplayResult TCustomerDisplay::WriteBytes(const std::vector<uint8_t>& bytes) {
    // Recorded before any branch, so LastBytes also holds frames that were simulated or failed.
    FLastBytes = bytes;
    const std::string trace = BytesToHex(bytes);
    TDisplayResult r;
    // Being unconnected counts as simulation and reports full success, so a caller that needs real
    // output must check Connect first.
    if (FSimMode || !FConnected) {
        r.Success = true;
        r.BytesSent = static_cast<int32_t>(bytes.size());
        DoLog(fmt::format("SIM TX [{} bytes]: {}", bytes.size(), trace));
        return r;
    }
    // Reached for instance when Connect ran in simulation and the mode was then switched off: the
    // object is connected but has no port.
    if (!FPort || !FPort->IsOpen()) {
        r.ErrorMsg = "Port serial inchis.";
        DoLog("EROARE: Portul serial nu este deschis.");
        return r;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(WriteWaitMs());
    if (FDsrHandshake) {
        // If DSR is still low when the limit passes, the write is attempted anyway and its own
        // timeout decides the result.
        while (!FPort->LineState().Dsr && std::chrono::steady_clock::now() - start < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const TIoResult io = FPort->Write(bytes);
    if (io.Ok()) {
        r.Success = true;
        r.BytesSent = static_cast<int32_t>(io.Count);
        DoLog(fmt::format("TX [{} bytes]: {}", io.Count, trace));
        return r;
    }
    // A write that could not finish in the write wait is a failure here, not
    // a short success: the caller must not report a screen that never showed.
    const int code = io.Errno != 0 ? io.Errno : ETIMEDOUT;
    r.ErrorMsg = SystemText(code);
    // The count is passed on here too, so BytesSent may be above zero although Success is false.
    r.BytesSent = static_cast<int32_t>(io.Count);
    DoLog(fmt::format("EROARE scriere: {}", r.ErrorMsg));
    return r;
}

// The mirror is changed before the write and kept even if it fails, so the rows show what was
// requested; only the result tells whether it was sent. OnUpdate fires in both cases.
TDisplayResult TCustomerDisplay::ShowText(const std::string& line1, const std::string& line2) {
    FSimRow1 = PadOrCut(line1, kDisplayWidth);
    FSimRow2 = PadOrCut(line2, kDisplayWidth);
    TDisplayResult r = WriteBytes(BuildTextFrame(FProtocol, line1, line2));
    DoUpdate();
    return r;
}

TDisplayResult TCustomerDisplay::ShowAligned(const std::string& line1, TDisplayAlign align1,
                                             const std::string& line2, TDisplayAlign align2) {
    return ShowText(AlignInWidth(line1, align1, kDisplayWidth),
                    AlignInWidth(line2, align2, kDisplayWidth));
}

TDisplayResult TCustomerDisplay::ClearDisplay() {
    FSimRow1 = kBlankRow;
    FSimRow2 = kBlankRow;
    TDisplayResult r = WriteBytes(ClearFrame(FProtocol));
    DoLog("Display sters.");
    DoUpdate();
    return r;
}

TDisplayResult TCustomerDisplay::Initialize() {
    DoLog("Initializare display...");
    return ClearDisplay();
}

TDisplayResult TCustomerDisplay::SetCursorPosition(int32_t row, int32_t col) {
    const std::vector<uint8_t> frame = CursorFrame(row, col);
    TDisplayResult r = WriteBytes(frame);
    // Row and column are logged from the frame's own bytes, so the log shows the position actually
    // encoded. This relies on CursorFrame placing the column at index 2 and the row at index 3.
    // The mirror is not touched.
    DoLog(fmt::format("Cursor -> rand {}, col {}", frame[3], frame[2]));
    return r;
}

TDisplayResult TCustomerDisplay::ShowWelcome(const std::string& msg1, const std::string& msg2) {
    TDisplayResult r = ShowAligned(msg1, TDisplayAlign::daCenter, msg2, TDisplayAlign::daCenter);
    DoLog("Mesaj bun venit afisat.");
    return r;
}

// The value is shown as passed and not recomputed from quantity and price, so the caller supplies
// the final line amount. Texts "2", "3.50" and "7.00" make "2x3.50" on the left and "7.00" on the
// right.
TDisplayResult TCustomerDisplay::ShowPOSItem(const std::string& itemName, double quantity,
                                             double unitPrice, double value) {
    const std::string qty = DisplayQuantityText(quantity, Separator());
    const std::string price = Amount(unitPrice);
    const std::string val = Amount(value);
    TDisplayResult r = ShowText(itemName, JoinLeftRight(qty + "x" + price, val, kDisplayWidth));
    DoLog(fmt::format("POS item: {}  {} x {} = {}", itemName, qty, price, val));
    return r;
}

TDisplayResult TCustomerDisplay::ShowPOSRemovedItem(const std::string& itemName, double quantity) {
    const std::string qty = DisplayQuantityText(quantity, Separator());
    // The prefix takes seven columns of the first row, leaving that much less for the name.
    TDisplayResult r = ShowText("STERS: " + itemName, JoinLeftRight("Cant", qty, kDisplayWidth));
    DoLog(fmt::format("POS removed item: {} x {}", itemName, qty));
    return r;
}

// Shared by the total, subtotal, change and tender calls, which differ only in label. Change and
// remaining amount both pass "REST", so they look the same on the display.
TDisplayResult TCustomerDisplay::ShowPOSAmount(const std::string& label, double value) {
    const std::string amount = Amount(value) + " RON";
    TDisplayResult r =
        ShowAligned(label + ":", TDisplayAlign::daLeft, amount, TDisplayAlign::daRight);
    DoLog(fmt::format("POS {}: {}", label, amount));
    return r;
}

TDisplayResult TCustomerDisplay::ShowPOSBuyer(const std::string& cui, const std::string& name) {
    TDisplayResult r = ShowText(JoinLeftRight("CUI", cui, kDisplayWidth), name);
    DoLog(fmt::format("POS buyer: CUI={} Denumire={}", cui, name));
    return r;
}

// The remaining amount comes from the caller; no running balance is kept between allocations.
TDisplayResult TCustomerDisplay::ShowPOSTenderAllocation(const std::string& modeName, double amount,
                                                         double remaining) {
    const std::string a = Amount(amount);
    const std::string rest = Amount(remaining);
    TDisplayResult r = ShowText(JoinLeftRight(modeName, a, kDisplayWidth),
                                JoinLeftRight("REST", rest, kDisplayWidth));
    DoLog(fmt::format("POS payment allocation: {} = {}, rest de alocat {}", modeName, a, rest));
    return r;
}

TDisplayResult TCustomerDisplay::ShowPOSWaiting() {
    TDisplayResult r = ShowAligned("Va rugam asteptati", TDisplayAlign::daCenter,
                                   "Se proceseaza...", TDisplayAlign::daCenter);
    DoLog("POS: Mesaj asteptare.");
    return r;
}

TDisplayResult TCustomerDisplay::ShowPOSThankYou() {
    TDisplayResult r = ShowAligned("   Multumim!", TDisplayAlign::daCenter, "La revedere!",
                                   TDisplayAlign::daCenter);
    DoLog("POS: Mesaj multumesc.");
    return r;
}

TDisplayResult TCustomerDisplay::TestDisplay() {
    // The digits number the columns, so a cut or shifted row is easy to spot.
    TDisplayResult r = ShowText("12345678901234567890", "ABCDEFGHIJKLMNOPQRST");
    DoLog("Test display executat.");
    return r;
}

// Skips the frame builders, the mirror and OnUpdate, so SimRow1 and SimRow2 may no longer match
// the screen afterwards. The last log line gives the requested size; the count sent is in the
// result.
TDisplayResult TCustomerDisplay::SendRawBytes(const std::vector<uint8_t>& data) {
    TDisplayResult r = WriteBytes(data);
    DoLog(fmt::format("RAW TX: {} bytes", data.size()));
    return r;
}

}  // namespace kv
