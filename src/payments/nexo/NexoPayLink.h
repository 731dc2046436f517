// nexo retailer terminals: the line. Every message is one JSON document
// POSTed to "/" of the terminal with Basic authentication, through a network
// terminal's line (see TerminalHttpLink.h). The link also holds the sale
// system's identity (POIID, SaleID) and gives every message its own
// ServiceID.
#pragma once

#include <cstdint>
#include <string>

#include "payments/TerminalHttpLink.h"
#include "payments/nexo/NexoPayFrames.h"

namespace kv {

// A pending payment is followed every 1500 ms ("card.nexo.poll") for at most
// 120000 ms of pauses ("card.nexo.wait").
int NexoPollMs();
int NexoWaitMs();

// A new GUID, 36 lower-case characters without braces.
std::string NexoNewGuid();

struct TNexoLinkSettings {
    std::string Host;
    std::uint16_t Port = 0;
    std::string User;
    std::string Pass;
    std::string POIID;
    std::string SaleID;
};

class TNexoPayLink {
public:
    explicit TNexoPayLink(const TNexoLinkSettings& ASettings);

    // The header of a new message: a fresh ServiceID every time.
    TNexoHeader Header() const;
    const std::string& SaleID() const { return FSaleID; }

    // One message on the link's own routine: the status (-1 when no reply
    // came), the reply in AReply.
    int Send(const std::string& ABody, std::string& AReply) {
        return FLine.Send("POST", "/", &ABody, AReply);
    }
    // The same on another routine (a transaction thread's). AReached (when
    // given): a connection stood, so the terminal may have the message.
    int Send(TTerminalHttp& AHttp, const std::string& ABody, std::string& AReply,
             bool* AReached = nullptr) const {
        return FLine.Send(AHttp, "POST", "/", &ABody, AReply, AReached);
    }

    // Ends the link's own request in flight and fails every later one.
    void Abort() { FLine.Abort(); }

private:
    std::string FPOIID;
    std::string FSaleID;
    TTerminalHttpLink FLine;
};

}  // namespace kv
