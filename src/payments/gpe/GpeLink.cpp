/*
 * Moves raw bytes to and from the terminal over a serial port or a TCP connection, behind one set
 * of write, read and purge calls. A stop request sets a flag and aborts both links, so it can end
 * a read running on another thread. The flag outlasts Close and stays set until ClearAbort; until
 * then writes, reads and TCP opens fail.
 */
#include "payments/gpe/GpeLink.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/Timeouts.h"

namespace kv {

TGpeLink::TGpeLink(TLogFn ALog) : FLog(std::move(ALog)) {}

bool TGpeLink::OpenSerial(const std::string& APort, std::uint32_t ABaud, std::string& AError) {
    TByteLinkParams p;
    p.Kind = TByteLinkKind::Serial;
    p.PortName = APort;
    p.Serial.BaudRate = ABaud;
    p.Serial.Framing = TSerialFraming::F8N1;
    // Speeds the line cannot take leave it as it is, as the terminal was
    // always driven that way.
    p.Serial.IgnoreRefusedSettings = true;
    p.Serial.PurgeOnOpen = true;
    p.Serial.Timeouts = {TSerialTimeouts::kMax, TSerialTimeouts::kMax, 50, 0, 3000};
    if (!FSerial.Open(p)) {
        AError = fmt::format("Nu pot deschide {} (err={})", APort, FSerial.ErrorCode());
        FSerial.Close();
        return false;
    }
    if (FAbort.load()) FSerial.Abort();
    return true;
}

bool TGpeLink::OpenTcp(const std::string& AHost, std::uint16_t APort, std::string& AError) {
    TByteLinkParams p;
    p.Kind = TByteLinkKind::Tcp;
    p.Host = AHost;
    p.Port = APort;
    p.ConnectTimeoutMs = TimeoutMs("gpe.tcp.connect", 10000);
    p.WriteTimeoutMs = 3000;
    // A stop already requested is reported like a refused connection, without trying to connect.
    if (FAbort.load()) {
        AError = "Conexiune TCP refuzata catre " + AHost + ":" + std::to_string(APort);
        return false;
    }
    if (!FTcp.Open(p)) {
        if (FTcp.Failure() == TByteLinkFailure::Socket) {
            AError = "Nu pot crea socket";
        } else {
            std::string address = FTcp.Address().empty() ? AHost : FTcp.Address();
            AError = "Conexiune TCP refuzata catre " + address + ":" + std::to_string(APort);
        }
        FTcp.Close();
        return false;
    }
    // A stop that came while connecting ends the new connection's reads too.
    if (FAbort.load()) FTcp.Abort();
    FLog("GPE conectat TCP " + FTcp.Address() + ":" + std::to_string(APort));
    return true;
}

void TGpeLink::Close() {
    FSerial.Close();
    FTcp.Close();
}

bool TGpeLink::WriteAll(const std::string& AData) {
    IByteLink& link = Link();
    if (!link.IsOpen() || FAbort.load()) return false;
    TIoResult r = link.Write(AData.data(), AData.size());
    // A short write counts as failure, though part of the data may have gone out.
    return r.Ok() && r.Count == AData.size();
}

bool TGpeLink::ReadExact(std::string& AOut, size_t ACount, int ATimeoutMs) {
    using Clock = std::chrono::steady_clock;
    AOut.clear();
    IByteLink& link = Link();
    // One deadline covers all chunks: if the first read uses 400 of 1000 ms, the next may wait at
    // most 600.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    char buf[512];
    while (AOut.size() < ACount) {
        if (FAbort.load() || !link.IsOpen()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // Asking for no more than is missing leaves the following bytes for the next call. A count
        // of 600 starts with 512, then 88.
        const size_t want = std::min(sizeof buf, ACount - AOut.size());
        TIoResult r = link.Read(buf, want, static_cast<int>(left));
        AOut.append(buf, r.Count);
        // Bytes that came with an abort or a broken link were appended first, so a read they
        // complete still succeeds. On failure AOut keeps what arrived.
        if (r.Status == TIoStatus::Aborted || r.Broken()) return AOut.size() == ACount;
    }
    return true;
}

void TGpeLink::PurgeInput() {
    IByteLink& link = Link();
    if (link.IsOpen()) link.Purge(true, false);
}

void TGpeLink::Abort() {
    // The flag is set before the links are aborted, so an open under way on another thread can
    // find it in its check after opening.
    FAbort = true;
    FSerial.Abort();
    FTcp.Abort();
}

void TGpeLink::ClearAbort() {
    FAbort = false;
    FSerial.ClearAbort();
    FTcp.ClearAbort();
}

}  // namespace kv
