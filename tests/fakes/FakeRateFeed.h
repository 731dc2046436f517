// The bank's daily rates feed for tests: a small HTTP server on 127.0.0.1
// that answers every GET with the status and body the test set, one request
// per connection. The destructor stops and joins its thread.
#pragma once

#include <mutex>
#include <string>

#include "fakes/FakeHttpServer.h"

namespace kvtest {

class TFakeRateFeed {
public:
    TFakeRateFeed();
    TFakeRateFeed(const TFakeRateFeed&) = delete;
    TFakeRateFeed& operator=(const TFakeRateFeed&) = delete;

    int Port() const { return FServer.Port(); }
    // "http://127.0.0.1:<port>/nbrfxrates.xml"
    std::string Url() const;
    void SetReply(int status, const std::string& body);
    // A feed document whose EUR rate element holds the text.
    static std::string Document(const std::string& eurText);
    int Requests() const { return FServer.Requests(); }
    // The path of the last request.
    std::string LastPath() const;

private:
    TFakeHttpReply Answer();

    mutable std::mutex FM;
    int FStatus = 200;
    std::string FBody;
    TFakeHttpServer FServer;  // last: its thread goes first
};

}  // namespace kvtest
