// The delivery platform's store-management API on 127.0.0.1 (plain HTTP),
// for the tests of the platform client and of its routes. It records every
// request (method, path, headers, body) and answers each endpoint with what
// the test scripted, 200 with an empty JSON object when nothing was; faults
// on demand per endpoint: close without a word, answer only after a delay.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeHttpServer.h"

namespace kvtest {

class TFakeGlovoApi {
public:
    enum class TEndpoint { Upload, Status, Product, Other };

    TFakeGlovoApi();

    // "http://127.0.0.1:<port>", no trailing "/".
    std::string BaseUrl() const;
    int Port() const { return FServer.Port(); }

    // The next answers of an endpoint (all later requests get the last one).
    void Script(TEndpoint AEndpoint, const TFakeHttpReply& AReply);
    void Script(TEndpoint AEndpoint, int AStatus, const std::string& ABody);

    std::vector<TFakeHttpRequest> Requests() const;
    int RequestCount() const;
    void Clear();

    // The endpoint a request path belongs to (the default paths).
    static TEndpoint EndpointOf(const std::string& APath);

private:
    TFakeHttpReply Answer(const TFakeHttpRequest& ARequest);

    mutable std::mutex FM;
    std::map<TEndpoint, TFakeHttpReply> FReplies;
    std::vector<TFakeHttpRequest> FRequests;
    TFakeHttpServer FServer;  // last: stopped first, before what it uses goes
};

}  // namespace kvtest
