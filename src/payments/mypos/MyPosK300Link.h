// myPOS K300 terminals: the serial line. Sends one IPP request, reads
// packets and waits for the final reply, with every wait bounded and ended
// at once by Abort().
//
// Threads: one thread does the I/O at a time (the adapter's command thread,
// or the caller's thread while no command runs); Abort() and IsOpen() may be
// called from any thread. A line that is gone is marked (IsOpen() turns
// false) and closed by the owner's next Open() or Close().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "payments/mypos/MyPosK300Frames.h"
#include "platform/SerialPort.h"

namespace kv {

class TMyPosK300Link {
public:
    using TTextSink = std::function<void(const std::string&)>;

    // ALog takes log lines (the adapter puts its tag in front), ASetError the
    // failure texts.
    TMyPosK300Link(TTextSink ALog, TTextSink ASetError);
    TMyPosK300Link(const TMyPosK300Link&) = delete;
    TMyPosK300Link& operator=(const TMyPosK300Link&) = delete;

    // 115200 8N1 (refused line settings are ignored, as the terminal always
    // took them); false with the open-failure text.
    bool Open(const std::string& APortName);
    void Close();
    bool IsOpen() const { return FOpen.load(); }
    // The descriptor of the open port (-1 when closed), for diagnostics.
    int Descriptor() const { return FPort.Fd(); }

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
    void Lost();
    void Fail(const std::string& AText);

    TTextSink FLog;
    TTextSink FSetError;
    TSerialPort FPort;
    std::atomic<bool> FOpen{false};
    std::atomic<bool> FAbort{false};
    std::int32_t FCounter = 0;
    std::string FError;  // the link's own last failure, for its log lines
};

}  // namespace kv
