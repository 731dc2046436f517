/*
 * Sorts each request's path into an endpoint and sends back the reply stored for it. The server's
 * thread runs Answer while the test thread scripts and inspects, so FM guards both the reply table
 * and the request log. A reply stays in force until it is replaced or cleared, so it must be
 * scripted before the request it is meant for arrives.
 */
#include "fakes/FakeGlovoApi.h"

namespace kvtest {

TFakeGlovoApi::TFakeGlovoApi()
    : FServer([this](const TFakeHttpRequest& rq) { return Answer(rq); }) {}

std::string TFakeGlovoApi::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(FServer.Port());
}

TFakeGlovoApi::TEndpoint TFakeGlovoApi::EndpointOf(const std::string& APath) {
    auto starts = [&](const char* p) { return APath.rfind(p, 0) == 0; };
    if (starts("/api/v3/menu/upload")) return TEndpoint::Upload;
    if (starts("/api/v3/menu/checkstatus/")) return TEndpoint::Status;
    if (starts("/api/v3/item/modify/stores/")) return TEndpoint::Product;
    return TEndpoint::Other;
}

void TFakeGlovoApi::Script(TEndpoint AEndpoint, const TFakeHttpReply& AReply) {
    std::lock_guard lock(FM);
    FReplies[AEndpoint] = AReply;
}

// Takes no lock itself: the overload it ends in locks FM, which is not recursive.
void TFakeGlovoApi::Script(TEndpoint AEndpoint, int AStatus, const std::string& ABody) {
    TFakeHttpReply r;
    r.Status = AStatus;
    r.Reason = AStatus < 300 ? "OK" : "Error";
    r.Body = ABody;
    if (!ABody.empty()) r.Headers.emplace_back("Content-Type", "application/json");
    Script(AEndpoint, r);
}

std::vector<TFakeHttpRequest> TFakeGlovoApi::Requests() const {
    std::lock_guard lock(FM);
    return FRequests;
}

int TFakeGlovoApi::RequestCount() const {
    std::lock_guard lock(FM);
    return static_cast<int>(FRequests.size());
}

void TFakeGlovoApi::Clear() {
    std::lock_guard lock(FM);
    FRequests.clear();
    FReplies.clear();
}

TFakeHttpReply TFakeGlovoApi::Answer(const TFakeHttpRequest& ARequest) {
    std::lock_guard lock(FM);
    FRequests.push_back(ARequest);
    // Without a "?" find gives npos and the whole target is kept.
    const std::string path = ARequest.Target.substr(0, ARequest.Target.find('?'));
    auto it = FReplies.find(EndpointOf(path));
    if (it != FReplies.end()) return it->second;
    TFakeHttpReply r;
    r.Body = "{}";
    r.Headers.emplace_back("Content-Type", "application/json");
    return r;
}

}  // namespace kvtest
