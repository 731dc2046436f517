#include "payments/aim/AimPcEcrLink.h"

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {

TAimPcEcrLink::TAimPcEcrLink(TTextSink ALog, TTextSink ASetError)
    : FLog(std::move(ALog)), FSetError(std::move(ASetError)) {}

bool TAimPcEcrLink::Open(const std::string& APortName) {
    Close();
    TComPortParams p;
    p.PortName = APortName;
    p.NoPortText = "Nu e configurat portul COM pentru AIM pcECR";
    p.Settings = PcEcrLineSettings();
    p.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    std::string error;
    if (!OpenComPort(FPort, p, error)) {
        FSetError(error);
        return false;
    }
    FOpen = true;
    return true;
}

void TAimPcEcrLink::Close() {
    FOpen = false;
    CloseComPort(FPort, true);
}

void TAimPcEcrLink::Lost() {
    if (FOpen.exchange(false)) FLog("Linia seriala cu terminalul a fost intrerupta.");
}

void TAimPcEcrLink::DropReceived() {
    if (FOpen) FPort.Purge(true, false);
}

bool TAimPcEcrLink::WriteInner(const TEcrBytes& AInner) {
    const TEcrBytes frame = PcEcrOuterFrame(AInner);
    if (!FOpen) return false;
    TIoResult r = FPort.Write(frame);
    if (r.Broken()) Lost();
    return r.Ok() && r.Count == frame.size();
}

void TAimPcEcrLink::AckFrame(const TEcrBytes& AInner) {
    if (AInner.size() > 2) WriteInner(PcEcrAckInner(AInner));
}

bool TAimPcEcrLink::ReadByte(std::int64_t AMs, std::uint8_t& AByte) {
    if (!FOpen || AMs <= 0) return false;
    TIoResult r = ReadSerialByte(FPort, AMs, AByte);
    if (r.Broken()) Lost();
    return r.Count == 1;
}

TEcrReceive TAimPcEcrLink::ReceiveFrame(int AWaitMs, TEcrBytes& AInner) {
    AInner.clear();
    const TDeadline deadline(AWaitMs);
    const int slice = TimeoutMs("aim.pcecr.byte", 200);
    std::uint8_t b = 0;
    for (;;) {
        if (!FOpen) return TEcrReceive::Lost;
        const std::int64_t left = deadline.RemainingMs();
        if (left <= 0) return TEcrReceive::Nothing;
        if (ReadByte(std::min<std::int64_t>(slice, left), b) && b == kEcrStart) break;
    }
    std::uint8_t head[3];
    for (auto& h : head)
        if (!ReadByte(deadline.RemainingMs(), h))
            return FOpen ? TEcrReceive::Nothing : TEcrReceive::Lost;
    const std::string headError = PcEcrHeaderError(head[0], head[1], head[2]);
    if (!headError.empty()) {
        FSetError(headError);
        return TEcrReceive::Bad;
    }
    TEcrBytes body(static_cast<size_t>((head[0] << 8) | head[1]));
    for (auto& x : body)
        if (!ReadByte(deadline.RemainingMs(), x))
            return FOpen ? TEcrReceive::Nothing : TEcrReceive::Lost;
    const std::string bodyError = PcEcrBodyError(body, AInner);
    if (!bodyError.empty()) {
        AInner.clear();
        FSetError(bodyError);
        return TEcrReceive::Bad;
    }
    return TEcrReceive::Frame;
}

}  // namespace kv
