#include "payments/mypos/MyPosPayLink.h"

#include "platform/Timeouts.h"

namespace kv {

namespace {

constexpr const char* kAgent = "MyPOS-Tavrin/1.0";

}  // namespace

int MyPosPollMs() {
    return TimeoutMs("card.mypos.poll", 1500);
}

int MyPosWaitMs() {
    return TimeoutMs("card.mypos.wait", 120000);
}

TMyPosPayLink::TMyPosPayLink(TMyPosLinkSettings ASettings) : FSettings(std::move(ASettings)) {}

int TMyPosPayLink::Send(const std::string& AVerb, const std::string& APath,
                        const std::string* ABody, std::string& AReply) {
    return Send(FHttp, AVerb, APath, ABody, AReply);
}

int TMyPosPayLink::Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
                        const std::string* ABody, std::string& AReply, bool* AReached) const {
    TTerminalHttpRequest rq;
    rq.Host = FSettings.Host;
    rq.Port = FSettings.Port;
    rq.Verb = AVerb;
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock = MyPosHeaderBlock(AVerb, FSettings.ApiKey);
    return AHttp.Send(rq, ABody, AReply, AReached);
}

}  // namespace kv
