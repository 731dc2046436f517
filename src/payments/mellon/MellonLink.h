// The line to a Mellon terminal: a TCP connection or a serial port, opened
// for one exchange and closed after it. It writes a message text in the
// line's form (over TCP its length and the text in one write; over a serial
// line the start symbol, the length and the text in three) and reads one
// reply: the start symbol on a serial line, the length, the text.
#pragma once

#include <cstdint>
#include <string>

#include "payments/HookedTerminalLink.h"

namespace kv {

class TMellonLink : public THookedTerminalLink {
public:
    using THookedTerminalLink::THookedTerminalLink;

    // Every byte over TCP waits the socket's receive time-out, whatever the
    // read's budget.
    static int TcpReceiveMs();

    // The refusal names the address actually tried.
    bool OpenTcp(const std::string& AHost, std::uint16_t APort);
    bool OpenSerial(const std::string& APortName, std::uint32_t ABaud, bool A7E1);
    void Close() { FLine.Close(false); }

    // The text (sender code, "01", "01", body) on the wire; false when
    // refused or not all written.
    bool SendMessage(const std::string& ABody);
    // One reply's payload; ABudgetMs bounds each byte on a serial line.
    bool ReceiveMessage(std::uint32_t ABudgetMs, std::string& APayload);

private:
    bool Serial() const { return FLine.Mode() == TTerminalLinkMode::Serial; }
};

}  // namespace kv
