// The line to a GPE terminal: a serial port (the speed, 8N1) or a TCP
// connection made anew for every exchange. Reads are bounded by the wait of
// their step and end at once when the exchange is asked to stop (Abort, from
// another thread), so stopping a transaction never waits for a terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ByteLink.h"

namespace kv {

class TGpeLink {
public:
    using TLogFn = std::function<void(const std::string&)>;

    explicit TGpeLink(TLogFn ALog);

    // Serial: opens APort (failure text in AError). TCP: connects (the
    // adapter's failure texts in AError).
    bool OpenSerial(const std::string& APort, std::uint32_t ABaud, std::string& AError);
    bool OpenTcp(const std::string& AHost, std::uint16_t APort, std::string& AError);
    void Close();
    bool SerialOpen() const { return FSerial.IsOpen(); }
    bool TcpOpen() const { return FTcp.IsOpen(); }
    void SetTcpMode(bool ATcp) { FUseTcp = ATcp; }
    bool TcpMode() const { return FUseTcp; }

    // Everything written (repeated until done); false on failure.
    bool WriteAll(const std::string& AData);
    // ACount bytes within ATimeoutMs; false when they did not all come, the
    // line failed or the exchange was stopped.
    bool ReadExact(std::string& AOut, size_t ACount, int ATimeoutMs);
    // Throws away what was received and not read.
    void PurgeInput();

    // From any thread: the running read ends and every read fails until
    // ClearAbort.
    void Abort();
    void ClearAbort();
    bool Aborted() const { return FAbort.load(); }

private:
    IByteLink& Link() { return FUseTcp ? static_cast<IByteLink&>(FTcp) : FSerial; }

    TLogFn FLog;
    bool FUseTcp = false;
    TSerialByteLink FSerial;
    TTcpByteLink FTcp;
    std::atomic<bool> FAbort{false};
};

}  // namespace kv
