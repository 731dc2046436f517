#include "payments/aim/AimHypercomLink.h"

#include <fmt/format.h>

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {
constexpr int kSendTries = 4;
constexpr int kMaxNaks = 3;
}  // namespace

TAimHypercomLink::TAimHypercomLink(TTextSink ALog, TTextSink ASetError)
    : FLog(std::move(ALog)), FSetError(std::move(ASetError)) {}

bool TAimHypercomLink::Open(const std::string& APortName) {
    Close();
    TComPortParams p;
    p.PortName = APortName;
    p.NoPortText = "Nu e configurat portul COM pentru AIM Hypercom T7";
    p.Settings = HypercomLineSettings();
    p.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    std::string error;
    if (!OpenComPort(FPort, p, error)) {
        FSetError(error);
        return false;
    }
    FOpen = true;
    return true;
}

void TAimHypercomLink::Close() {
    FOpen = false;
    CloseComPort(FPort, true);
}

void TAimHypercomLink::Lost() {
    if (FOpen.exchange(false)) FLog("Linia seriala cu terminalul a fost intrerupta.");
}

void TAimHypercomLink::DropReceived() {
    if (FOpen) FPort.Purge(true, false);
}

bool TAimHypercomLink::Write(const THcBytes& AData) {
    if (!FOpen) return false;
    TIoResult r = FPort.Write(AData);
    if (r.Broken()) Lost();
    return r.Ok() && r.Count == AData.size();
}

bool TAimHypercomLink::SendByte(std::uint8_t AByte) {
    return Write(THcBytes{AByte});
}

bool TAimHypercomLink::SendFrameWithAck(const std::string& AMessage) {
    const THcBytes frame = HypercomFrame(AMessage);
    const int ackWait = TimeoutMs("aim.hypercom.ack", 1000);
    for (int attempt = 1; attempt <= kSendTries; ++attempt) {
        if (!Write(frame)) {
            FSetError("Eroare de scriere pe port la trimiterea frame-ului");
            return false;
        }
        std::uint8_t b = 0;
        TIoResult r = ReadSerialByte(FPort, ackWait, b);
        if (r.Broken()) Lost();
        if (!FOpen) {
            FSetError("Eroare de scriere pe port la trimiterea frame-ului");
            return false;
        }
        if (r.Count == 1 && b == kHcAck) return true;
        FLog(fmt::format("Frame neconfirmat (incercarea {}): {}", attempt,
                         r.Count == 1 ? fmt::format("${:02X}", b) : std::string("timeout")));
    }
    FSetError(fmt::format("Frame neconfirmat dupa {} incercari (ACK/timeout)", kSendTries));
    return false;
}

bool TAimHypercomLink::RecvFrame(int AWaitMs, std::string& AMessage, bool& AReasonSet) {
    AMessage.clear();
    AReasonSet = false;
    const TDeadline deadline(AWaitMs);
    const int slice = TimeoutMs("aim.hypercom.byte", 200);
    int naks = 0;
    enum { Hunt, Body, Lrc } stage = Hunt;
    std::string msg;
    while (FOpen) {
        const std::int64_t left = deadline.RemainingMs();
        if (left <= 0) break;
        std::uint8_t b = 0;
        TIoResult r =
            ReadSerialByte(FPort, stage == Lrc ? left : std::min<std::int64_t>(slice, left), b);
        if (r.Broken()) {
            Lost();
            break;
        }
        if (r.Count != 1) {
            if (r.Status == TIoStatus::Aborted) break;
            continue;
        }
        switch (stage) {
            case Hunt:
                if (b == kHcStx) {
                    msg.clear();
                    stage = Body;
                }
                break;
            case Body:
                if (b == kHcEtx) {
                    stage = Lrc;
                    break;
                }
                msg.push_back(static_cast<char>(b));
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
    if (stage == Lrc && FOpen) {
        FSetError("Timeout la asteptarea LRC dupa ETX");
        AReasonSet = true;
    }
    return false;
}

}  // namespace kv
