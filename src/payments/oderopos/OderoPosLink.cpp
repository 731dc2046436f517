#include "payments/oderopos/OderoPosLink.h"

#include "platform/Text.h"

namespace kv {

namespace {

constexpr const char* kAgent = "OderoPOS-Tavrin/1.0";

}  // namespace

TOderoPosLink::TOderoPosLink(std::string AHost, std::uint16_t APort)
    : FHost(std::move(AHost)), FPort(APort) {}

TTerminalHttpReply TOderoPosLink::Post(const std::string& APath, const std::string& ABody) {
    TTerminalHttpRequest rq;
    rq.Host = Trim(FHost);
    rq.Port = FPort;
    rq.Verb = "POST";
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock = "Content-Type: application/json\r\n";
    rq.HasBody = true;
    rq.Body = ABody;
    return FHttp.Send(rq);
}

std::string TOderoPosLink::FailureText(const TTerminalHttpReply& AReply,
                                       const std::string& APath) const {
    return OderoTransportText(AReply.Transport, FHost, FPort, APath);
}

}  // namespace kv
