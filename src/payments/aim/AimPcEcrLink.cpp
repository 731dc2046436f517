/*
 * Opens the terminal's serial line and turns its incoming bytes into checked inner messages.
 * ReceiveFrame hunts for the start byte, checks the header before it sizes the body from it, then
 * checks the body, all under one deadline.
 */
#include "payments/aim/AimPcEcrLink.h"

#include "payments/AdapterBase.h"
#include "platform/Timeouts.h"

namespace kv {

bool TAimPcEcrLink::Open(const std::string& APortName) {
    TComPortParams p;
    p.PortName = APortName;
    p.NoPortText = "Nu e configurat portul COM pentru AIM pcECR";
    p.Settings = PcEcrLineSettings();
    p.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    return OpenLine(p);
}

void TAimPcEcrLink::AckFrame(const TEcrBytes& AInner) {
    if (AInner.size() > 2) WriteInner(PcEcrAckInner(AInner));
}

TEcrReceive TAimPcEcrLink::ReceiveFrame(int AWaitMs, TEcrBytes& AInner) {
    AInner.clear();
    const TDeadline deadline(AWaitMs);
    const int slice = TimeoutMs("aim.pcecr.byte", 200);
    std::uint8_t b = 0;
    for (;;) {
        if (!IsOpen()) return TEcrReceive::Lost;
        const std::int64_t left = deadline.RemainingMs();
        if (left <= 0) return TEcrReceive::Nothing;
        // Waits in short slices so that a line that has closed is noticed between reads. Bytes
        // other than 12h are dropped until a frame starts.
        if (ReadByte(std::min<std::int64_t>(slice, left), b) && b == kEcrStart) break;
    }
    std::uint8_t head[3];
    for (auto& h : head)
        if (!ReadByte(deadline.RemainingMs(), h))
            return IsOpen() ? TEcrReceive::Nothing : TEcrReceive::Lost;
    const std::string headError = PcEcrHeaderError(head[0], head[1], head[2]);
    if (!headError.empty()) {
        FSetError(headError);
        return TEcrReceive::Bad;
    }
    // LEN counts the inner message and its CRC: 00 0A means 10 bytes, 8 of message and 2 of CRC.
    TEcrBytes body(static_cast<size_t>((head[0] << 8) | head[1]));
    for (auto& x : body)
        if (!ReadByte(deadline.RemainingMs(), x))
            return IsOpen() ? TEcrReceive::Nothing : TEcrReceive::Lost;
    const std::string bodyError = PcEcrBodyError(body, AInner);
    if (!bodyError.empty()) {
        AInner.clear();
        FSetError(bodyError);
        return TEcrReceive::Bad;
    }
    return TEcrReceive::Frame;
}

}  // namespace kv
