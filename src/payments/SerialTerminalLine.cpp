/*
 * Wraps a serial port with an open flag that gates all I/O: opening sets it, while closing or a
 * broken transfer clears it.
 */
#include "payments/SerialTerminalLine.h"

namespace kv {

TSerialTerminalLine::TSerialTerminalLine(TTextSink ALog, TTextSink ASetError)
    : FLog(std::move(ALog)), FSetError(std::move(ASetError)) {}

bool TSerialTerminalLine::OpenLine(const TComPortParams& AParams) {
    CloseLine(false);
    std::string error;
    if (!OpenComPort(FPort, AParams, error)) {
        FSetError(error);
        return false;
    }
    FOpen = true;
    return true;
}

void TSerialTerminalLine::CloseLine(bool APurge) {
    FOpen = false;
    CloseComPort(FPort, APurge);
}

void TSerialTerminalLine::Lost() {
    // The exchange lets only the call that turns the flag off write the log line. The port itself
    // stays open until CloseLine.
    if (FOpen.exchange(false)) FLog("Linia seriala cu terminalul a fost intrerupta.");
}

void TSerialTerminalLine::DropReceived() {
    if (FOpen) FPort.Purge(true, false);
}

bool TSerialTerminalLine::WriteAll(const std::vector<std::uint8_t>& AData) {
    if (!FOpen) return false;
    TIoResult r = FPort.Write(AData);
    if (r.Broken()) Lost();
    // A short write counts as failure even when the port reports no error.
    return r.Ok() && r.Count == AData.size();
}

bool TSerialTerminalLine::ReadByte(std::int64_t AMs, std::uint8_t& AByte) {
    if (!FOpen) return false;
    TIoResult r = ReadSerialByte(FPort, AMs, AByte);
    if (r.Broken()) Lost();
    return r.Count == 1;
}

}  // namespace kv
