/*
 * Serves one settable status and body as XML to every request; SetReply changes them from the test
 * while Answer copies them for the server, both under the same lock.
 */
#include "fakes/FakeRateFeed.h"

namespace kvtest {

// FBody is declared before FServer, so the default document is in place before a request can reach
// Answer.
TFakeRateFeed::TFakeRateFeed()
    : FBody(Document("4,9762")), FServer([this](const TFakeHttpRequest&) { return Answer(); }) {}

std::string TFakeRateFeed::Url() const {
    return FServer.Url("/nbrfxrates.xml");
}

void TFakeRateFeed::SetReply(int status, const std::string& body) {
    // Status and body change together, so no reply mixes old and new.
    std::lock_guard lock(FM);
    FStatus = status;
    FBody = body;
}

TFakeHttpReply TFakeRateFeed::Answer() {
    std::lock_guard lock(FM);
    TFakeHttpReply r;
    r.Status = FStatus;
    r.Headers = {{"Content-Type", "text/xml"}};
    r.Body = FBody;
    return r;
}

std::string TFakeRateFeed::Document(const std::string& eurText) {
    // Appended piece by piece: GCC 12 under the sanitizers takes a chain of
    // "+" on literals for an overlapping copy (-Wrestrict).
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DataSet><Body><Cube date=\"2026-12-16\">"
        "<Rate currency=\"AED\">1.2345</Rate><Rate currency=\"EUR\">";
    doc += eurText;
    doc += "</Rate><Rate currency=\"USD\">4.3000</Rate></Cube></Body></DataSet>\n";
    return doc;
}

std::string TFakeRateFeed::LastPath() const {
    return FServer.LastRequest().Target;
}

}  // namespace kvtest
