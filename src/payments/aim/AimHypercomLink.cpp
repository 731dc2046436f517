/*
 * Carries Hypercom messages over the serial port in both directions, on the line inherited from
 * TSerialTerminalLine. Sending repeats one prepared frame until an ACK arrives or the tries run
 * out. Receiving rebuilds a frame byte by byte and asks for a repeat when its LRC does not match.
 * Both block the caller and stop early once the port is no longer open, so Open must have
 * succeeded first.
 */
#include "payments/aim/AimHypercomLink.h"

#include <fmt/format.h>

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {
constexpr int kMaxNaks = 3;
}  // namespace

bool TAimHypercomLink::Open(const std::string& APortName) {
    TComPortParams p;
    p.PortName = APortName;
    p.NoPortText = "Nu e configurat portul COM pentru AIM Hypercom T7";
    p.Settings = HypercomLineSettings();
    p.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    return OpenLine(p);
}

bool TAimHypercomLink::SendFrameWithAck(const std::string& AMessage, bool* ATaken) {
    const THcBytes frame = HypercomFrame(AMessage);
    const int ackWait = TimeoutMs("aim.hypercom.ack", 1000);
    for (int attempt = 1; attempt <= kHcSendTries; ++attempt) {
        if (!WriteAll(frame)) {
            FSetError("Eroare de scriere pe port la trimiterea frame-ului");
            return false;
        }
        std::uint8_t b = 0;
        // A single byte decides the try: anything other than ACK, a stray byte included, counts as
        // unconfirmed and leads to a resend.
        const bool got = ReadByte(ackWait, b);
        // The frame went out whole: only a NAK says the terminal threw it away.
        if (ATaken && !(got && b == kHcNak)) *ATaken = true;
        // A port that closed during the wait ends the tries here, after ATaken was set, because
        // the frame had already gone out whole.
        if (!IsOpen()) {
            FSetError("Eroare de scriere pe port la trimiterea frame-ului");
            return false;
        }
        if (got && b == kHcAck) return true;
        FLog(fmt::format("Frame neconfirmat (incercarea {}): {}", attempt,
                         got ? fmt::format("${:02X}", b) : std::string("timeout")));
    }
    FSetError(fmt::format("Frame neconfirmat dupa {} incercari (ACK/timeout)", kHcSendTries));
    return false;
}

bool TAimHypercomLink::RecvFrame(int AWaitMs, std::string& AMessage, bool& AReasonSet) {
    AMessage.clear();
    AReasonSet = false;
    // One deadline spans the whole call, so damaged frames and their repeats use up the same time.
    const TDeadline deadline(AWaitMs);
    const int slice = TimeoutMs("aim.hypercom.byte", 200);
    int naks = 0;
    enum { Hunt, Body, Lrc } stage = Hunt;
    std::string msg;
    while (IsOpen()) {
        const std::int64_t left = deadline.RemainingMs();
        if (left <= 0) break;
        std::uint8_t b = 0;
        // Short slices bring the loop back to check the port; a silent slice keeps the stage and
        // the bytes gathered so far. The LRC may take all the time left.
        if (!ReadByte(stage == Lrc ? left : std::min<std::int64_t>(slice, left), b)) continue;
        switch (stage) {
            case Hunt:
                if (b == kHcStx) {
                    msg.clear();
                    stage = Body;
                }
                break;
            case Body:
                // ETX is tested before the byte is stored, so it never enters msg. The LRC has its
                // own stage because its value may equal STX or ETX.
                if (b == kHcEtx) {
                    stage = Lrc;
                    break;
                }
                msg.push_back(static_cast<char>(b));
                // A message of 128 bytes still passes; the 129th fails the call without a NAK.
                if (msg.size() > kHcMaxMessage) {
                    FSetError("Frame primit depaseste 128 bytes (limita din spec) - corupt");
                    AReasonSet = true;
                    return false;
                }
                break;
            case Lrc: {
                const std::uint8_t want = HypercomLrc(msg);
                if (b == want) {
                    AMessage = msg;
                    return true;
                }
                const std::string text = fmt::format(
                    "LRC invalid la receptie (asteptat ${:02X}, primit ${:02X})", want, b);
                if (naks >= kMaxNaks) {
                    FSetError(text);
                    AReasonSet = true;
                    return false;
                }
                // Ask for the repeat and read it within the same wait: the
                // card holder may already have paid for what this frame says.
                ++naks;
                FLog(text + " - trimit NAK si astept repetarea");
                SendByte(kHcNak);
                stage = Hunt;
                break;
            }
        }
    }
    // Running out of time in Hunt or Body leaves AReasonSet false, so the caller words that
    // failure.
    if (stage == Lrc && IsOpen()) {
        FSetError("Timeout la asteptarea LRC dupa ETX");
        AReasonSet = true;
    }
    return false;
}

}  // namespace kv
