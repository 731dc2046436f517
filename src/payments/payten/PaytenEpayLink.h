// The line to an ePay terminal: one TCP connection held open (the terminal
// takes a single connection per port) or a serial port at 115200 8N1. It
// writes a message text framed (the input emptied first) and reads one
// frame's text: STX, text, ETX and the LF after it.
//
// Synchronous, on the adapter's thread. Failures set the adapter's last
// error through the hook given at construction; a line that broke (peer
// closed, I/O error) is reported through the lost hook as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payments/TerminalLink.h"

namespace kv {

class TPaytenEpayLink {
public:
    using TTextSink = std::function<void(const std::string&)>;

    // ALog takes log lines, ASetError the failure texts, AOnLost the reason
    // when the line broke.
    TPaytenEpayLink(TTextSink ALog, TTextSink ASetError, TTextSink AOnLost);
    TPaytenEpayLink(const TPaytenEpayLink&) = delete;
    TPaytenEpayLink& operator=(const TPaytenEpayLink&) = delete;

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

    TTextSink FLog;
    TTextSink FSetError;
    TTextSink FOnLost;
    // The last failure text the line gave.
    std::string FLineError;
    TTerminalLink FLine;
};

}  // namespace kv
