// myPOS K300 terminals: the serial line. Sends one IPP request, reads
// packets and waits for the final reply, with every wait bounded and ended
// at once by Abort().
//
// Threads: one thread does the I/O at a time (the adapter's command thread,
// or the caller's thread while no command runs); Abort() may come from any
// other.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "payments/SerialTerminalLine.h"
#include "payments/mypos/MyPosK300Frames.h"

namespace kv {

class TMyPosK300Link : public TSerialTerminalLine {
public:
    using TSerialTerminalLine::TSerialTerminalLine;

    // 115200 8N1 (refused line settings are ignored, as the terminal always
    // took them); false with the open-failure text.
    bool Open(const std::string& APortName);
    void Close() { CloseLine(false); }

    // Ends the current and every further read or write at once until ClearAbort().
    void Abort();
    void ClearAbort();
    bool AbortAsked() const { return FAbort.load(); }

    // Empties the receive queue, then writes the request packet.
    bool SendIPP(const std::string& AMethod, const TIppLines& AExtra);
    // One packet within ATimeoutMs (first byte), its lines in ALines.
    bool RecvIPPPacket(TIppLines& ALines, int ATimeoutMs);
    // Packets until one with STAGE=5, within ATimeoutMs in all.
    bool RecvIPPFinal(TIppLines& ALines, int ATimeoutMs);

    // Message counter (the SID's second group); 0 until the first message.
    std::int32_t Counter() const { return FCounter; }

private:
    bool ReadOne(std::uint8_t& AByte, int ATimeoutMs);
    void Fail(const std::string& AText);

    std::atomic<bool> FAbort{false};
    std::int32_t FCounter = 0;
    std::string FError;  // the link's own last failure, for its log lines
};

}  // namespace kv
