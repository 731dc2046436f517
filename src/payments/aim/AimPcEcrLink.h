// AIM pcECR terminals: the serial line. Writes frames, reads one frame with
// its checks (start byte hunt, check byte, length, CRC, end marker) and
// acknowledges received frames. Synchronous, on the thread that holds the
// adapter's port lock; a line that is gone turns IsOpen() false (the owner
// closes it at its next Open or Close).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "payments/aim/AimPcEcrFrames.h"
#include "platform/SerialPort.h"

namespace kv {

enum class TEcrReceive {
    Frame,    // a good frame
    Nothing,  // the wait ran out before a whole frame came (no reason set)
    Bad,      // a frame failed its checks (reason set)
    Lost,     // the line is gone
};

class TAimPcEcrLink {
public:
    using TTextSink = std::function<void(const std::string&)>;

    TAimPcEcrLink(TTextSink ALog, TTextSink ASetError);
    TAimPcEcrLink(const TAimPcEcrLink&) = delete;
    TAimPcEcrLink& operator=(const TAimPcEcrLink&) = delete;

    // 115200 8N1; refused line settings close the port and fail.
    bool Open(const std::string& APortName);
    void Close();
    bool IsOpen() const { return FOpen.load(); }
    int Descriptor() const { return FPort.Fd(); }

    void DropReceived();
    // The whole frame in one write.
    bool WriteInner(const TEcrBytes& AInner);
    TEcrReceive ReceiveFrame(int AWaitMs, TEcrBytes& AInner);
    // The ACK of a received inner message longer than 2 bytes.
    void AckFrame(const TEcrBytes& AInner);

private:
    bool ReadByte(std::int64_t AMs, std::uint8_t& AByte);
    void Lost();

    TTextSink FLog;
    TTextSink FSetError;
    TSerialPort FPort;
    std::atomic<bool> FOpen{false};
};

}  // namespace kv
