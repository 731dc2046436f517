/*
 * Carries IPP requests and replies over the serial port, one exchange at a time. SendIPP clears
 * old input and writes a packet; RecvIPPFinal then calls RecvIPPPacket until a packet is the final
 * one, and that in turn reads two length bytes through ReadOne and the body in slices. FAbort is
 * shared with the thread that cancels and is tested between these steps. Read failures pass
 * through Fail, which tells a cancel from a timeout.
 */
#include "payments/mypos/MyPosK300Link.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "payments/AdapterBase.h"
#include "platform/CodePageConverter.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds cut to 32 bits, wrapping after about 49.7 days; used here just to vary the message
// id.
std::uint32_t TickCount() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

std::int64_t ElapsedMs(Clock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

bool IsAscii(const std::string& AText) {
    // The unsigned type matters: where char is signed, bytes above 7F would be negative and pass
    // as ASCII.
    for (unsigned char c : AText)
        if (c > 0x7F) return false;
    return true;
}

}  // namespace

bool TMyPosK300Link::Open(const std::string& APortName) {
    TComPortParams p;
    p.PortName = APortName;
    p.NoPortText = "Nu e configurat portul COM pentru myPOS K300";
    p.OpenFailText = "Nu pot deschide {name} (err={code})";
    p.Settings.BaudRate = 115200;
    p.Settings.Framing = TSerialFraming::F8N1;
    p.Settings.Timeouts = {TSerialTimeouts::kMax, TSerialTimeouts::kMax, 10000, 0,
                           static_cast<std::uint32_t>(TimeoutMs("k300.write", 3000))};
    p.Settings.PurgeOnOpen = true;
    return OpenLine(p);
}

void TMyPosK300Link::Abort() {
    // Set before the base call, so a read which that call ends already finds the flag and reports
    // a cancel, not a timeout.
    FAbort = true;
    TSerialTerminalLine::Abort();
}

// The abort flag stays set until this runs, and SendIPP refuses to write while it is set.
void TMyPosK300Link::ClearAbort() {
    FAbort = false;
    TSerialTerminalLine::ClearAbort();
}

// The text is kept in FError as well, since RecvIPPFinal logs it after a failed packet.
void TMyPosK300Link::Fail(const std::string& AText) {
    FError = AText;
    FSetError(AText);
}

bool TMyPosK300Link::SendIPP(const std::string& AMethod, const TIppLines& AExtra) {
    // Counted before the write, so a failed send uses up its number and the next request gets a
    // new one.
    ++FCounter;
    const std::string sid =
        MyPosK300Sid(FCounter, TickCount(), static_cast<std::uint64_t>(TickCount()));
    const TIppBytes packet = MyPosK300Packet(MyPosK300Body(AMethod, sid, AExtra));
    // A reply left over from an earlier request must not pass for this one's.
    DropReceived();
    if (FAbort || !WriteAll(packet)) {
        FLog(fmt::format("TX {} EROARE scriere port", AMethod));
        return false;
    }
    FLog(fmt::format("TX {} {} bytes body OK", AMethod, packet.size()));
    return true;
}

bool TMyPosK300Link::ReadOne(std::uint8_t& AByte, int ATimeoutMs) {
    // False means cancelled or no byte in time; callers look at FAbort to pick the message.
    if (FAbort) return false;
    if (ReadByte(ATimeoutMs, AByte)) return true;
    FLog(fmt::format("ReadByteTimeout: FAIL timeout={}ms", ATimeoutMs));
    return false;
}

bool TMyPosK300Link::RecvIPPPacket(TIppLines& ALines, int ATimeoutMs) {
    ALines.clear();
    FLog("RecvIPP: astept header HI...");
    std::uint8_t hi = 0, lo = 0;
    if (!ReadOne(hi, ATimeoutMs)) {
        Fail(FAbort ? "Anulat de utilizator" : "Timeout header HI");
        FLog("RecvIPP: TIMEOUT header HI");
        return false;
    }
    FLog(fmt::format("RecvIPP: header HI=${:02X}", hi));
    if (!ReadOne(lo, TimeoutMs("k300.header.lo", 3000))) {
        Fail(FAbort ? "Anulat de utilizator" : "Timeout header LO");
        FLog("RecvIPP: TIMEOUT header LO");
        return false;
    }
    // High byte first: 01 and 2E give 302, so 300 body bytes follow. The lower limit keeps total -
    // 2 from going negative and turning into a huge size; a total of exactly 2 is a valid empty
    // body.
    const int total = (hi << 8) | lo;
    if (total < kIppMinLength || total > kIppMaxLength) {
        Fail(fmt::format("Lungime IPP invalida: {}", total));
        return false;
    }
    const size_t size = static_cast<size_t>(total - 2);
    FLog(fmt::format("RecvIPP: LEN total={} body={} bytes", total, size));
    FLog(fmt::format("RecvIPP: citesc body {} bytes (timeout={}ms)...", size, ATimeoutMs));
    std::vector<std::uint8_t> body(size);
    size_t got = 0;
    const auto start = Clock::now();
    while (got < size && !FAbort && IsOpen()) {
        const std::int64_t left = ATimeoutMs - ElapsedMs(start);
        if (left <= 0) break;
        // Reads last at most 500 ms each, so a cancel or a closed port is noticed between slices
        // even when the whole wait is long. With 1200 ms left and no data the slices are about
        // 500, 500 and 200.
        const auto slice = static_cast<std::uint32_t>(left < 500 ? left : 500);
        TIoResult r = FPort.Read(body.data() + got, size - got, TSerialTimeouts{0, 0, slice, 0, 0});
        got += r.Count;
        if (r.Broken()) Lost();
        if (got < size && r.Count == 0 && r.Status == TIoStatus::Timeout)
            FLog(fmt::format("ReadBytes: cerut={} primit={} elapsed={}ms", size, got,
                             ElapsedMs(start)));
    }
    if (got < size) {
        Fail(FAbort ? "Anulat de utilizator" : fmt::format("Timeout body IPP ({} bytes)", size));
        FLog("RecvIPP: TIMEOUT body");
        return false;
    }
    std::string text(body.begin(), body.end());
    // ASCII bytes are the same in CP1250 and UTF-8, so conversion is needed just for text with a
    // higher byte.
    if (!IsAscii(text)) text = ConvertCodePage("UTF-8", "CP1250", text);
    FLog(fmt::format("RecvIPP: body OK {} bytes", size));
    FLog("RX body: " + text);
    ALines = MyPosK300Lines(text);
    return true;
}

bool TMyPosK300Link::RecvIPPFinal(TIppLines& ALines, int ATimeoutMs) {
    FLog(fmt::format("RecvIPPFinal: astept raspuns (timeout={}ms)...", ATimeoutMs));
    const auto start = Clock::now();
    while (ElapsedMs(start) < ATimeoutMs) {
        if (FAbort) {
            Fail("Anulat de utilizator");
            return false;
        }
        // Interim packets stay in this local list; ALines changes only when the final one arrives.
        TIppLines lines;
        if (!RecvIPPPacket(lines, ATimeoutMs)) {
            FLog("RecvIPPFinal: RecvIPPPacket a esuat: " + FError);
            return false;
        }
        const std::string stage = MyPosK300Field(lines, "STAGE");
        FLog(fmt::format("RX STAGE={} STATUS={} TIMEOUT={}", stage, MyPosK300Field(lines, "STATUS"),
                         MyPosK300Field(lines, "TIMEOUT")));
        if (stage == "5") {
            ALines = std::move(lines);
            return true;
        }
    }
    return false;
}

}  // namespace kv
