// myPOS terminals on the shop's network: the line. Every request is JSON over
// plain HTTP on a fresh connection through the network terminals' request
// routine (its waits: "card.http.connect", "card.http.transfer"), with the
// terminal's key in a header. The link knows the terminal's address and key.
//
// Threads: the link's own request routine serves the caller's thread; the
// poll thread sends on its own routine (TTerminalWorker::Http()), so stopping
// it ends only its request. Abort() may come from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttp.h"
#include "payments/mypos/MyPosPayFrames.h"

namespace kv {

// A payment's result is asked for every 1500 ms ("card.mypos.poll") for at
// most 120000 ms of pauses ("card.mypos.wait").
int MyPosPollMs();
int MyPosWaitMs();

struct TMyPosLinkSettings {
    std::string Host;
    std::uint16_t Port = 0;
    std::string ApiKey;
};

class TMyPosPayLink {
public:
    explicit TMyPosPayLink(TMyPosLinkSettings ASettings);

    // One request on the link's own routine (no body when ABody is null):
    // the status (-1 when no reply came), the reply in AReply.
    int Send(const std::string& AVerb, const std::string& APath, const std::string* ABody,
             std::string& AReply);
    // The same on another routine (the poll thread's). AReached (when
    // given): a connection stood, so the terminal may have the request.
    int Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
             const std::string* ABody, std::string& AReply, bool* AReached = nullptr) const;

    // Ends the link's own request in flight and fails every later one.
    void Abort() { FHttp.Abort(); }

private:
    TMyPosLinkSettings FSettings;
    TTerminalHttp FHttp;
};

}  // namespace kv
