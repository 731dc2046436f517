// Hypercom T7 terminals: the serial line. Writes frames and waits for their
// ACK (resending on NAK or silence), reads frames with their LRC checked
// (asking for a repeat of a damaged one), and sends the single control bytes.
// Synchronous, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "payments/SerialTerminalLine.h"
#include "payments/aim/AimHypercomFrames.h"

namespace kv {

// How many times a frame goes out before it counts as unconfirmed.
inline constexpr int kHcSendTries = 4;

class TAimHypercomLink : public TSerialTerminalLine {
public:
    using TSerialTerminalLine::TSerialTerminalLine;

    // 9600 7E1; refused line settings close the port and fail.
    bool Open(const std::string& APortName);
    // Purges both queues, then closes.
    void Close() { CloseLine(true); }

    // Up to 4 tries, each waiting up to the ACK wait for one byte.
    // ATaken (when given) is set once a try went out whole and was not
    // refused by a NAK: the terminal may then hold the message.
    bool SendFrameWithAck(const std::string& AMessage, bool* ATaken = nullptr);
    // One frame within AWaitMs. A damaged frame (wrong LRC) is answered with
    // NAK and the repeat is read within the same wait, at most 3 NAKs per
    // message. False with a reason set (AReasonSet), or with none when the
    // wait ran out before the frame began or ended.
    bool RecvFrame(int AWaitMs, std::string& AMessage, bool& AReasonSet);
    bool SendByte(std::uint8_t AByte) { return WriteAll({AByte}); }
};

}  // namespace kv
