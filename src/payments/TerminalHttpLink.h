// The line to one card terminal spoken to with JSON over plain HTTP on the
// shop's network: its address, the user agent and the header lines a request
// of each verb carries, one request per call through the network terminals'
// request routine (TTerminalHttp, with its waits "card.http.connect" and
// "card.http.transfer"). A vendor's link is one of these with its own header
// lines (VivaPayLink.h, MyPosPayLink.h) or is built on one (NexoPayLink.h,
// OderoPosLink.h).
//
// Threads: the link's own routine serves the caller's thread; a transaction
// thread sends on its own routine (TTerminalWorker::Http()), so stopping it
// ends only its request. Abort() may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payments/TerminalHttp.h"

namespace kv {

class TTerminalHttpLink {
public:
    // The header lines ("Name: value\r\n" each) of a request of AVerb.
    using THeaderLines = std::function<std::string(const std::string& AVerb)>;

    TTerminalHttpLink(std::string AHost, std::uint16_t APort, std::string AUserAgent,
                      THeaderLines AHeaderLines);

    // One request on the link's own routine (no body when ABody is null):
    // the reply as it came, with how the transfer went.
    TTerminalHttpReply Exchange(const std::string& AVerb, const std::string& APath,
                                const std::string* ABody);
    // The same: the status (-1 when no reply came), the reply in AReply.
    int Send(const std::string& AVerb, const std::string& APath, const std::string* ABody,
             std::string& AReply);
    // The same on another routine (a transaction thread's). AReached (when
    // given): a connection stood, so the terminal may have the request.
    int Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
             const std::string* ABody, std::string& AReply, bool* AReached = nullptr) const;

    // Ends the request in flight on the link's own routine and fails every
    // later one there.
    void Abort() { FHttp.Abort(); }

private:
    TTerminalHttpRequest Request(const std::string& AVerb, const std::string& APath,
                                 const std::string* ABody) const;

    std::string FHost;
    std::uint16_t FPort;
    std::string FUserAgent;
    THeaderLines FHeaderLines;
    TTerminalHttp FHttp;
};

}  // namespace kv
