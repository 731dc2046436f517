#include "payments/nexo/NexoPayLink.h"

#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "NexoPay-Tavrin/1.0";

}  // namespace

int NexoPollMs() {
    return TimeoutMs("card.nexo.poll", 1500);
}

int NexoWaitMs() {
    return TimeoutMs("card.nexo.wait", 120000);
}

std::string NexoNewGuid() {
    return LowerAscii(NewGuid());
}

TNexoPayLink::TNexoPayLink(TNexoLinkSettings ASettings) : FSettings(std::move(ASettings)) {}

TNexoHeader TNexoPayLink::Header() const {
    return TNexoHeader{FSettings.POIID, FSettings.SaleID, NexoNewGuid()};
}

int TNexoPayLink::Send(const std::string& ABody, std::string& AReply) {
    return Send(FHttp, ABody, AReply);
}

int TNexoPayLink::Send(TTerminalHttp& AHttp, const std::string& ABody, std::string& AReply,
                       bool* AReached) const {
    TTerminalHttpRequest rq;
    rq.Host = FSettings.Host;
    rq.Port = FSettings.Port;
    rq.Verb = "POST";
    rq.Path = "/";
    rq.UserAgent = kAgent;
    rq.HeaderBlock = NexoHeaderBlock(FSettings.User, FSettings.Pass);
    rq.HasBody = true;
    rq.Body = ABody;
    TTerminalHttpReply r = AHttp.Send(rq);
    AReply = std::move(r.Reply);
    if (AReached) *AReached = RequestReached(r);
    return r.Status;
}

}  // namespace kv
