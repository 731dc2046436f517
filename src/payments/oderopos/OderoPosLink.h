// OderoPOS devices: the line. Every command is one JSON body POSTed through a
// network terminal's line (see TerminalHttpLink.h), one exchange at a time on
// the caller's thread; a failed transfer is told in the words of the device's
// own software.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttpLink.h"
#include "payments/oderopos/OderoPosFrames.h"

namespace kv {

class TOderoPosLink {
public:
    // AHost as configured: blanks around it are dropped for the request and
    // kept in the failure texts.
    TOderoPosLink(const std::string& AHost, std::uint16_t APort);

    // One command: the reply as it came (status -1 when none), and how the
    // transfer went.
    TTerminalHttpReply Post(const std::string& APath, const std::string& ABody) {
        return FLine.Exchange("POST", APath, &ABody);
    }
    // A failed transfer of a command to APath in the device's words.
    std::string FailureText(const TTerminalHttpReply& AReply, const std::string& APath) const {
        return OderoTransportText(AReply.Transport, FHost, FPort, APath);
    }

    // Ends the request in flight and fails every later one.
    void Abort() { FLine.Abort(); }

private:
    std::string FHost;
    std::uint16_t FPort;
    TTerminalHttpLink FLine;
};

}  // namespace kv
