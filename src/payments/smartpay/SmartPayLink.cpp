/*
 * Moves bytes and whole reply packets over a serial line that may disappear in the middle of a
 * command. Single bytes go through the loop in ReadByteWithRecovery and packet bodies through
 * ReadBody; on a fatal error both close the port and raise the dead flag. ReceivePacket builds a
 * reply from the two and answers ACK or NAK. They share the dead flag, the last logged error and
 * the reopen counters, so ResetCommandState has to run before each command.
 */
#include "payments/smartpay/SmartPayLink.h"

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "payments/AdapterBase.h"
#include "payments/smartpay/SmartPayFrames.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// A wait of this length or more is the wait for a terminal's reply, which
// survives a vanished port; shorter ones fail at once.
int LongWaitMs() {
    return TimeoutMs("smartpay.long.wait", 5000);
}
// With the default spacing of 2000 ms, 45 attempts cover at least the first 88 s of a wait; after
// that the wait runs on without trying again.
constexpr int kReopenLimit = 45;
constexpr int kDrainMaxBytes = 4096;
// Longer waits are cut into reads of at most this length, so the loops regularly get back to their
// deadline and progress checks.
constexpr int kReadSliceMs = 1000;

// A read that waits up to AMs for the first byte and returns with what came.
TSerialTimeouts FirstByteWithin(int AMs) {
    TSerialTimeouts t;
    // Interval and multiplier at their maximum, with a constant between, is the Windows convention
    // for returning at once with what is queued, or else waiting up to the constant for a first
    // byte.
    t.ReadInterval = TSerialTimeouts::kMax;
    t.ReadMultiplier = TSerialTimeouts::kMax;
    // Never 0, because the convention above needs a constant greater than zero.
    t.ReadConstant = static_cast<std::uint32_t>(AMs < 1 ? 1 : AMs);
    return t;
}

// A hang-up becomes EIO, which IsPortGoneError counts as a vanished port.
int ErrnoOf(const TIoResult& AResult) {
    return AResult.Status == TIoStatus::Closed ? EIO : AResult.Errno;
}

void Pause(int AMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

}  // namespace

// All three callbacks are called without a check, so each must hold a function; an empty
// std::function throws when called.
TSmartPayLink::TSmartPayLink(TLogFn ALog, TGetErrorFn AGetError, TSetErrorFn ASetError)
    : FLog(std::move(ALog)), FGetError(std::move(AGetError)), FSetError(std::move(ASetError)) {}

// Whole milliseconds, rounded down, on the steady clock, so setting the system time neither
// shortens nor lengthens a wait.
std::int64_t TSmartPayLink::SinceMs(TTick ATick) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ATick).count();
}

bool TSmartPayLink::IsPortGoneError(int AErrno) {
    return AErrno == EIO || AErrno == ENXIO || AErrno == ENODEV || AErrno == ENOENT ||
           AErrno == EBADF;
}

bool TSmartPayLink::OpenPort(bool APurge, std::string& AErrorText) {
    AErrorText.clear();
    if (FPortName.empty()) {
        AErrorText = "Nu e configurat portul COM";
        return false;
    }
    TSerialSettings s;
    s.BaudRate = 115200;
    s.Framing = TSerialFraming::F8N1;
    // A refused line setting does not fail the opening; it is logged further down and the port is
    // used as it stands.
    s.IgnoreRefusedSettings = true;
    s.PurgeOnOpen = APurge;
    // Both reads in this class pass their own timeouts, so these values matter to calls that pass
    // none, such as the writes.
    s.Timeouts = {50, 2, 1000, 0, 3000};
    if (!FPort.Open(FPortName, s)) {
        // The text is built before Close, while ErrorCode still belongs to the failed opening.
        AErrorText = fmt::format("Nu pot deschide {} (err={})", FPortName, FPort.ErrorCode());
        FPort.Close(false);
        return false;
    }
    if (FPort.RefusedSettingsError() != 0)
        FLog(
            fmt::format("ATENTIE: SetCommState pe {} a esuat (eroare Windows {}) - portul ramane "
                        "pe configurarea lui anterioara",
                        FPortName, FPort.RefusedSettingsError()));
    // This also runs for a reopening in mid-command: the same read error may then be logged again
    // and ClaimInfoTurn grants a new turn. FPortReopens is left alone, since it counts the
    // attempts of the current wait.
    FPortLastErr = 0;
    FPortDead = false;
    FInfoDoneThisSession = false;
    return true;
}

std::string TSmartPayLink::DescribePortState() {
    if (!FPort.IsOpen()) return "stare port: handle INCHIS (portul nu e deschis acum)";
    // Asking for the line state also clears the line errors, so an error described here does not
    // show up again in the next description.
    const TSerialLineState st = FPort.LineState();
    if (!st.QueuesKnown)
        return fmt::format(
            "stare port: ClearCommError a esuat (eroare Windows {}) - portul nu mai exista fizic "
            "(adaptor USB-serial deconectat sau reenumerat de Windows)",
            st.QueueErrno);
    std::string errors;
    if (st.Frame) errors += " FRAME";
    if (st.Overrun) errors += " OVERRUN";
    if (st.RxOverflow) errors += " RXOVER";
    if (st.Parity) errors += " PARITATE";
    if (st.Break) errors += " BREAK";
    if (errors.empty()) errors = " niciuna";
    const char* dsr = !st.ModemKnown ? "?" : st.Dsr ? "ON" : "OFF";
    const char* cts = !st.ModemKnown ? "?" : st.Cts ? "ON" : "OFF";
    return fmt::format(
        "stare port: RX in coada={} bytes, TX in coada={}, erori linie:{}, DSR={} CTS={}",
        st.RxQueued, st.TxQueued, errors, dsr, cts);
}

bool TSmartPayLink::WriteByte(std::uint8_t AValue) {
    if (!FPort.IsOpen()) return false;
    TIoResult r = FPort.Write(&AValue, 1);
    return r.Ok() && r.Count == 1;
}

bool TSmartPayLink::SendEot() {
    return WriteByte(0x04);
}

// One write with no retry: a partly sent buffer counts as a failure, and the caller learns the
// reason but not how many bytes went out.
bool TSmartPayLink::WriteAll(const std::vector<std::uint8_t>& AData, int& AErrno) {
    AErrno = 0;
    TIoResult r = FPort.Write(AData);
    if (r.Ok() && r.Count == AData.size()) return true;
    AErrno = r.Status == TIoStatus::Timeout ? ETIMEDOUT : ErrnoOf(r);
    // A short write can come back without an error number; false together with 0 would read as "no
    // error".
    if (AErrno == 0) AErrno = EIO;
    return false;
}

// Leaves the kept first byte and the terminal-information flag as they are. With FReopened false,
// the next reopening need not wait for the spacing.
void TSmartPayLink::ResetCommandState() {
    FPortDead = false;
    FPortLastErr = 0;
    FPortReopens = 0;
    FReopened = false;
}

void TSmartPayLink::ReportWaitProgress(std::int64_t AElapsedMs) {
    // Returns until the full interval has passed: with the default, 9999 ms is still silent and
    // 10000 ms logs. The tick then restarts, so there is at most one line per interval.
    if (SinceMs(FDiagTick) <= TimeoutMs("smartpay.progress", 10000) - 1) return;
    FDiagTick = Clock::now();
    FLog(fmt::format("Astept raspunsul terminalului: {} s scurse. {}", AElapsedMs / 1000,
                     DescribePortState()));
}

bool TSmartPayLink::ReopenPortDuringCommand() {
    if (FPort.IsOpen()) return true;
    // The first attempt goes ahead at once, since FReopenTick means nothing until FReopened is
    // set. Later ones keep the spacing, counted from the start of the previous attempt.
    if (FReopened && SinceMs(FReopenTick) < TimeoutMs("smartpay.reopen.spacing", 2000))
        return false;
    if (FPortReopens >= kReopenLimit) return false;
    FReopened = true;
    FReopenTick = Clock::now();
    ++FPortReopens;
    std::string error;
    // No purge: the reply the terminal may be sending must not be thrown away.
    if (OpenPort(false, error)) {
        FLog(
            fmt::format("Portul {} a fost REDESCHIS in timpul tranzactiei (incercarea {}) - "
                        "continuam sa ascultam raspunsul terminalului",
                        FPortName, FPortReopens));
        return true;
    }
    FLog(fmt::format("Redeschiderea portului in timpul tranzactiei a esuat (incercarea {}): {}",
                     FPortReopens, error));
    return false;
}

void TSmartPayLink::NoteReadError(int AErr, const std::string& ALead) {
    // An error that repeats on every pass of a read loop is logged once, until another error comes
    // or the stored one is cleared.
    if (AErr == FPortLastErr) return;
    FPortLastErr = AErr;
    FLog(fmt::format("{}: eroare Windows {}. {}", ALead, AErr, DescribePortState()));
}

bool TSmartPayLink::ReadByteWithRecovery(std::uint8_t& AValue, int ATimeoutMs) {
    AValue = 0;
    const TTick start = Clock::now();
    // With the default limit of 5000, a call for 2000 ms gives up as soon as the port is closed,
    // while one for 60000 ms keeps trying to reopen it.
    const bool longWait = ATimeoutMs >= LongWaitMs();
    if (longWait) {
        // Every long wait starts with a fresh progress timer and the full number of reopen
        // attempts.
        FDiagTick = start;
        FPortReopens = 0;
        FReopened = false;
    }
    for (;;) {
        if (!FPort.IsOpen()) {
            if (!longWait) {
                FPortDead = true;
                // A text already set is kept, as it may name the actual error that brought the
                // port down.
                if (FGetError().empty())
                    FSetError(
                        "Portul serial nu mai este disponibil (terminal oprit, cablu scos sau "
                        "adaptor USB-serial deconectat)");
                return false;
            }
            if (!ReopenPortDuringCommand()) {
                const std::int64_t elapsed = SinceMs(start);
                ReportWaitProgress(elapsed);
                if (elapsed >= ATimeoutMs) break;
                Pause(TimeoutMs("smartpay.closed.pause", 100));
                continue;
            }
        }
        // After a slow reopening nothing may be left; the slice is then 1 ms, so the port still
        // gets one read. With 60000 ms left the slice is 1000, with 300 left it is 300.
        const std::int64_t left = ATimeoutMs - SinceMs(start);
        const int slice = static_cast<int>(left < 1              ? 1
                                           : left > kReadSliceMs ? kReadSliceMs
                                                                 : left);
        std::uint8_t b = 0;
        TIoResult r = FPort.Read(&b, 1, FirstByteWithin(slice));
        // Checked before the error, so a byte that arrived along with a failure is still
        // delivered.
        if (r.Count == 1) {
            AValue = b;
            return true;
        }
        if (r.Broken()) {
            const int err = ErrnoOf(r);
            NoteReadError(err, "Citire de pe portul serial ESUATA");
            if (r.Status == TIoStatus::Closed || IsPortGoneError(err)) {
                // Raised even when a long wait goes on; a successful OpenPort clears it again.
                FPortDead = true;
                FSetError(fmt::format(
                    "Portul serial a picat in timpul comenzii (eroare Windows {}) - terminal "
                    "oprit, "
                    "cablu scos sau adaptor USB-serial deconectat/reenumerat de Windows",
                    err));
                // Closing sends the next pass of a long wait into the reopening branch above.
                FPort.Close(false);
                if (!longWait) return false;
            } else {
                FPort.LineState();  // clears the line errors
            }
        }
        const std::int64_t elapsed = SinceMs(start);
        if (longWait) ReportWaitProgress(elapsed);
        if (elapsed >= ATimeoutMs) break;
        Pause(5);
    }
    // When the wait runs out on an open port no text is set here; that is left to the caller, as
    // ReceivePacket does with its timeout texts.
    if (!FPort.IsOpen()) {
        FPortDead = true;
        FSetError(
            "Portul serial a picat in timpul comenzii si nu a putut fi redeschis pana la expirarea "
            "asteptarii (terminal oprit, cablu scos sau adaptor USB-serial deconectat)");
    }
    return false;
}

int TSmartPayLink::ReadBody(std::vector<std::uint8_t>& ABuffer, int ACount, int ATimeoutMs) {
    // The buffer keeps the size ACount, with zeros after the bytes that came, so the returned
    // count must be used. A count of 0 returns at once without reading.
    ABuffer.assign(static_cast<size_t>(ACount < 0 ? 0 : ACount), 0);
    size_t got = 0;
    const TTick start = Clock::now();
    while (got < ABuffer.size() && SinceMs(start) < ATimeoutMs) {
        if (!FPort.IsOpen()) {
            FPortDead = true;
            break;
        }
        const std::int64_t left = ATimeoutMs - SinceMs(start);
        const int slice = static_cast<int>(left < 1              ? 1
                                           : left > kReadSliceMs ? kReadSliceMs
                                                                 : left);
        TIoResult r =
            FPort.Read(ABuffer.data() + got, ABuffer.size() - got, FirstByteWithin(slice));
        // Added before the error check, so bytes that came with a failure count too. A body of 300
        // may arrive as 120 and then 180.
        got += r.Count;
        if (r.Broken()) {
            const int err = ErrnoOf(r);
            NoteReadError(err,
                          fmt::format("Citire corp pachet ESUATA la byte-ul {}/{}", got, ACount));
            if (r.Status == TIoStatus::Closed || IsPortGoneError(err)) {
                FPortDead = true;
                FPort.Close(false);
                break;
            }
            Pause(5);
        } else if (r.Count == 0) {
            Pause(5);
        }
    }
    return static_cast<int>(got);
}

// The default lies below the long-wait limit, so these reads do not reopen the port: once a packet
// has begun, losing the port loses the packet.
int TSmartPayLink::ByteWaitMs() {
    return TimeoutMs("smartpay.byte", 2000);
}

bool TSmartPayLink::ReceivePacket(std::vector<std::string>& AResp, int ATimeoutMs) {
    TSmartPayBytes head;
    std::uint8_t b = 0;
    // Once the port is dead, the text that explains it is worth more than a timeout message, so it
    // stays.
    auto failUnlessDead = [&](const std::string& AText) {
        if (!PortDead()) FSetError(AText);
        return false;
    };
    // The kept byte is used once and must itself be STX; no search for a later STX follows it.
    if (FHasFirstByte) {
        b = FFirstByte;
        FHasFirstByte = false;
        head.push_back(b);
    } else {
        // Skips up to 511 stray bytes ahead of the STX. Each read gets the whole ATimeoutMs, so
        // stray bytes prolong the wait.
        for (int n = 0; n < 512; ++n) {
            if (!ReadByteWithRecovery(b, ATimeoutMs))
                return failUnlessDead("Timeout - terminal nu a raspuns");
            head.push_back(b);
            if (b == kSpSTX) break;
        }
    }
    if (b != kSpSTX) {
        FSetError("Nu am primit STX de la terminal");
        return false;
    }
    const int byteWait = ByteWaitMs();
    std::uint8_t hi = 0, lo = 0;
    if (!ReadByteWithRecovery(hi, byteWait)) return failUnlessDead("Timeout LEN_HI");
    head.push_back(hi);
    if (!ReadByteWithRecovery(lo, byteWait)) return failUnlessDead("Timeout LEN_LO");
    head.push_back(lo);
    // High byte first: $01 $2C gives 300.
    const int len = (hi << 8) | lo;
    FLog(fmt::format("RX pkt: LEN={}", len));

    TSmartPayBytes body;
    if (ReadBody(body, len, ATimeoutMs) < len) return failUnlessDead("Timeout TLV body");

    std::uint8_t etx = 0;
    if (!ReadByteWithRecovery(etx, byteWait) || etx != kSpETX) {
        FSetError(fmt::format("ETX missing, got ${:02X}", etx));
        WriteByte(kSpNAK);
        return false;
    }
    std::uint8_t crcLo = 0, crcHi = 0;
    if (!ReadByteWithRecovery(crcLo, byteWait) || !ReadByteWithRecovery(crcHi, byteWait))
        return failUnlessDead("Timeout CRC");
    // Low byte first, the reverse of the length: $34 $12 gives $1234.
    const std::uint16_t recv = static_cast<std::uint16_t>((crcHi << 8) | crcLo);
    // Covers the body alone, without STX, length or ETX.
    const std::uint16_t calc = SmartPayCrc16(body);
    FLog(fmt::format("RX hex: {}| corp: {}| CRC recv=${:04X} calc=${:04X}", HexUpperTrailing(head),
                     HexUpperTrailing(body), recv, calc));
    if (recv != calc) {
        FLog("CRC invalid - trimitem NAK");
        WriteByte(kSpNAK);
        FSetError(fmt::format("CRC invalid: calc=${:04X} recv=${:04X}", calc, recv));
        return false;
    }
    WriteByte(kSpACK);
    AResp = SmartPayReplyLines(body);
    return true;
}

// There is a single slot; a second byte replaces the first.
void TSmartPayLink::KeepFirstByte(std::uint8_t AValue) {
    FFirstByte = AValue;
    FHasFirstByte = true;
}

bool TSmartPayLink::ClaimInfoTurn() {
    if (FInfoDoneThisSession || !FPort.IsOpen()) return false;
    // Marked when the turn is handed out, before anything is read, so a failed reading is not
    // repeated until the port is opened again.
    FInfoDoneThisSession = true;
    return true;
}

void TSmartPayLink::DrainInput(int AByteTimeoutMs) {
    if (!FPort.IsOpen()) return;
    FHasFirstByte = false;
    FFirstByte = 0;
    // Only what came in: a NAK or EOT just written must still reach the
    // terminal.
    FPort.Purge(true, false);
    int thrown = 0;
    const TTick start = Clock::now();
    const int limitMs = TimeoutMs("smartpay.drain.limit", 2000);
    std::uint8_t b = 0;
    // The limits are checked between reads, so the total can overrun by about one byte wait: with
    // 200 ms per byte, up to roughly 2200 ms. Bytes removed by the purge are not counted in the
    // log line.
    while (thrown < kDrainMaxBytes && SinceMs(start) < limitMs) {
        if (!ReadByteWithRecovery(b, AByteTimeoutMs)) break;
        ++thrown;
    }
    if (thrown > 0) FLog(fmt::format("Canal serial golit: {} bytes reziduali aruncati", thrown));
}

}  // namespace kv
