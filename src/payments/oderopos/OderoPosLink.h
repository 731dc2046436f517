// OderoPOS devices: the line. Every command is one JSON body POSTed over
// plain HTTP on a fresh connection through the network terminals' request
// routine (its waits: "card.http.connect", "card.http.transfer"), one
// exchange at a time on the caller's thread. Abort() may come from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttp.h"
#include "payments/oderopos/OderoPosFrames.h"

namespace kv {

class TOderoPosLink {
public:
    // AHost as configured: blanks around it are dropped for the request and
    // kept in the failure texts.
    TOderoPosLink(std::string AHost, std::uint16_t APort);

    // One command: the reply as it came (status -1 when none), and how the
    // transfer went.
    TTerminalHttpReply Post(const std::string& APath, const std::string& ABody);
    // A failed transfer of a command to APath in the device's words.
    std::string FailureText(const TTerminalHttpReply& AReply, const std::string& APath) const;

    // Ends the request in flight and fails every later one.
    void Abort() { FHttp.Abort(); }

private:
    std::string FHost;
    std::uint16_t FPort;
    TTerminalHttp FHttp;
};

}  // namespace kv
