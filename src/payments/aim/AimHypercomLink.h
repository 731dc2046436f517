// Hypercom T7 terminals: the serial line. Writes frames and waits for their
// ACK (resending on NAK or silence), reads frames with their LRC checked
// (asking for a repeat of a damaged one), and sends the single control bytes.
// Synchronous, on the caller's thread; a line that is gone turns IsOpen()
// false (the owner closes it at its next Open or Close).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "payments/aim/AimHypercomFrames.h"
#include "platform/SerialPort.h"

namespace kv {

class TAimHypercomLink {
public:
    using TTextSink = std::function<void(const std::string&)>;

    TAimHypercomLink(TTextSink ALog, TTextSink ASetError);
    TAimHypercomLink(const TAimHypercomLink&) = delete;
    TAimHypercomLink& operator=(const TAimHypercomLink&) = delete;

    // 9600 7E1; refused line settings close the port and fail.
    bool Open(const std::string& APortName);
    // Purges both queues, then closes.
    void Close();
    bool IsOpen() const { return FOpen.load(); }
    int Descriptor() const { return FPort.Fd(); }

    // Drops whatever the terminal sent before (a late answer to a run that
    // gave up must not pass for the next run's).
    void DropReceived();
    // Up to 4 tries, each waiting up to the ACK wait for one byte.
    bool SendFrameWithAck(const std::string& AMessage);
    // One frame within AWaitMs. A damaged frame (wrong LRC) is answered with
    // NAK and the repeat is read within the same wait, at most 3 NAKs per
    // message. False with a reason set, or with none when the wait ran out
    // before the frame began or ended.
    bool RecvFrame(int AWaitMs, std::string& AMessage, bool& AReasonSet);
    bool SendByte(std::uint8_t AByte);

private:
    bool Write(const THcBytes& AData);
    void Lost();

    TTextSink FLog;
    TTextSink FSetError;
    TSerialPort FPort;
    std::atomic<bool> FOpen{false};
};

}  // namespace kv
