#include "payments/viva/VivaPayLink.h"

#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "Viva-Tavrin/1.0";

}  // namespace

int VivaPollMs() {
    return TimeoutMs("card.viva.poll", 1500);
}

int VivaWaitMs() {
    return TimeoutMs("card.viva.wait", 120000);
}

TVivaPayLink::TVivaPayLink(TVivaLinkSettings ASettings) : FSettings(std::move(ASettings)) {}

int TVivaPayLink::Send(const std::string& AVerb, const std::string& APath, const std::string* ABody,
                       std::string& AReply) {
    return Send(FHttp, AVerb, APath, ABody, AReply);
}

int TVivaPayLink::Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
                       const std::string* ABody, std::string& AReply, bool* AReached) const {
    TTerminalHttpRequest rq;
    rq.Host = FSettings.Host;
    rq.Port = FSettings.Port;
    rq.Verb = AVerb;
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock = VivaHeaderBlock(FSettings.ApiKey, FSettings.Merchant, FSettings.Terminal);
    return AHttp.Send(rq, ABody, AReply, AReached);
}

}  // namespace kv
