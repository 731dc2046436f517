// The line to an ePay terminal: one TCP connection held open (the terminal
// takes a single connection per port) or a serial port at 115200 8N1. It
// writes a message text framed (the input emptied first) and reads one
// frame's text: STX, text, ETX and the LF after it.
#pragma once

#include <cstdint>
#include <string>

#include "payments/HookedTerminalLink.h"

namespace kv {

class TPaytenEpayLink : public THookedTerminalLink {
public:
    using THookedTerminalLink::THookedTerminalLink;

    // The kind of line IsOpen() speaks of, before the first opening.
    void SetTcp(bool ATcp);
    // Connects with AReceiveTimeoutMs as the receive time-out; the refusal
    // names the address actually tried. AUsedAddress gets that address.
    bool OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                 std::string& AUsedAddress);
    bool OpenSerial(const std::string& APortName);
    // Purges the serial queues, then closes.
    void Close() { FLine.Close(true); }
    bool IsOpen() const { return FLine.IsOpen(); }

    // Empties the input, then writes the text's frame: a reply left over from
    // an exchange that gave up must not answer this request.
    bool SendText(const std::string& AText);
    // One frame's text; ABudgetMs bounds the wait before each byte.
    bool ReceiveText(int ABudgetMs, std::string& AText);

private:
    bool Tcp() const { return FLine.Mode() == TTerminalLinkMode::Tcp; }
};

}  // namespace kv
