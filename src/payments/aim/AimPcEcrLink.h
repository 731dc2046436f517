// AIM pcECR terminals: the serial line. Writes frames, reads one frame with
// its checks (start byte hunt, check byte, length, CRC, end marker) and
// acknowledges received frames. Synchronous, on the thread that holds the
// adapter's port lock; a line that is gone turns IsOpen() false (the owner
// closes it at its next Open or Close).
#pragma once

#include <string>

#include "payments/SerialTerminalLine.h"
#include "payments/aim/AimPcEcrFrames.h"

namespace kv {

enum class TEcrReceive {
    Frame,    // a good frame
    Nothing,  // the wait ran out before a whole frame came (no reason set)
    Bad,      // a frame failed its checks (reason set)
    Lost,     // the line is gone
};

class TAimPcEcrLink : public TSerialTerminalLine {
public:
    using TSerialTerminalLine::TSerialTerminalLine;

    // 115200 8N1; refused line settings close the port and fail.
    bool Open(const std::string& APortName);
    // Purges both queues, then closes.
    void Close() { CloseLine(true); }

    // The whole frame in one write.
    bool WriteInner(const TEcrBytes& AInner) { return WriteAll(PcEcrOuterFrame(AInner)); }
    TEcrReceive ReceiveFrame(int AWaitMs, TEcrBytes& AInner);
    // The ACK of a received inner message longer than 2 bytes.
    void AckFrame(const TEcrBytes& AInner);
};

}  // namespace kv
