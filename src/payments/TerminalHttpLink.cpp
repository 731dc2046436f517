/*
 * Turns a verb, a path and an optional body into one complete request to a fixed terminal address
 * and hands it to an HTTP routine. Exchange() and the shorter Send() use the link's own routine;
 * the longer Send() touches only the one it is given.
 */
#include "payments/TerminalHttpLink.h"

namespace kv {

TTerminalHttpLink::TTerminalHttpLink(std::string AHost, std::uint16_t APort, std::string AUserAgent,
                                     THeaderLines AHeaderLines)
    : FHost(std::move(AHost)),
      FPort(APort),
      FUserAgent(std::move(AUserAgent)),
      FHeaderLines(std::move(AHeaderLines)) {}

TTerminalHttpRequest TTerminalHttpLink::Request(const std::string& AVerb, const std::string& APath,
                                                const std::string* ABody) const {
    TTerminalHttpRequest rq;
    rq.Host = FHost;
    rq.Port = FPort;
    rq.Verb = AVerb;
    rq.Path = APath;
    rq.UserAgent = FUserAgent;
    // Asked anew for each request, because the header lines depend on the verb.
    rq.HeaderBlock = FHeaderLines(AVerb);
    // Null means no body at all, while a pointer to an empty string still counts as a body.
    rq.HasBody = ABody != nullptr;
    if (ABody) rq.Body = *ABody;
    return rq;
}

TTerminalHttpReply TTerminalHttpLink::Exchange(const std::string& AVerb, const std::string& APath,
                                               const std::string* ABody) {
    return FHttp.Send(Request(AVerb, APath, ABody));
}

int TTerminalHttpLink::Send(const std::string& AVerb, const std::string& APath,
                            const std::string* ABody, std::string& AReply) {
    return Send(FHttp, AVerb, APath, ABody, AReply);
}

int TTerminalHttpLink::Send(TTerminalHttp& AHttp, const std::string& AVerb,
                            const std::string& APath, const std::string* ABody, std::string& AReply,
                            bool* AReached) const {
    // The request is built without the body because this routine takes it as an argument of its
    // own.
    return AHttp.Send(Request(AVerb, APath, nullptr), ABody, AReply, AReached);
}

}  // namespace kv
