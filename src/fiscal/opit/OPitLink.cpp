/*
 * Carries OPit commands and exports to the register over HTTP and sorts each outcome into done,
 * refused or undecided. Send and Export wrap their JSON with a fresh request id and hand it to
 * PostEnvelope, which makes the request and judges the transport. Send then lets ReadAnswer judge
 * the body, while Export passes the body on unread. SetAddress must come first, as the IP starts
 * empty.
 */
#include "fiscal/opit/OPitLink.h"

#include <utility>

#include "platform/HttpClient.h"
#include "platform/Random.h"

namespace kv {

namespace {

const THttpWait kConnectWait{"fiscal.opit.connect", 5000};
const THttpWait kAnswerWait{"fiscal.opit.answer", 15000};
const THttpWait kExportWait{"fiscal.opit.export", 120000};

std::string NewRequestId() {
    // Eight characters of the GUID follow the prefix, which makes the id 11 characters long.
    return "rq_" + NewGuid().substr(0, 8);
}

// One request on a client of its own; on true ABody is the answer of a 2xx
// status, on false AError says why and ARefused whether the register provably
// did not act on it (no connection stood, or it answered an error status).
bool PostEnvelope(const std::string& AUrl, const opit::TJson& AEnvelope,
                  const THttpWait& AAnswerWait, std::string& ABody, std::string& AError,
                  bool& ARefused) {
    ARefused = false;
    THttpClientRequest req;
    req.Method = "POST";
    req.Url = AUrl;
    req.Headers = {{"Content-Type", "application/json"}};
    req.Body = opit::RequestBody(AEnvelope);
    req.ConnectWait = kConnectWait;
    req.AnswerWait = AAnswerWait;
    THttpClient client;
    THttpResult res = client.Perform(req);
    if (!res.Success) {
        AError = "Eroare comunicare HTTP: " + res.ErrorMsg;
        // Only a failure while connecting proves that the request never arrived; after that the
        // register may have acted, so the flag stays false.
        ARefused = res.Stage == THttpStage::Connect;
        return false;
    }
    if (res.Status < 200 || res.Status >= 300) {
        AError = "HTTP " + std::to_string(res.Status) + ": " + res.Body;
        ARefused = true;
        return false;
    }
    ABody = std::move(res.Body);
    return true;
}

}  // namespace

void TOPitLink::SetAddress(const std::string& AIP, std::int32_t APort) {
    FIP = AIP;
    FPort = APort < 1 ? kDefaultPort : APort;
}

std::string TOPitLink::BaseUrl() const {
    return "http://" + FIP + ":" + std::to_string(FPort);
}

bool TOPitLink::Send(const opit::TJson& ACommand, opit::TJson& AAnswer, std::string& AError,
                     bool& ARefused) {
    // Emptied first, so a caller sees an empty object after any failure.
    AAnswer = opit::TJson::object();
    std::string body;
    if (!PostEnvelope(BaseUrl() + "/command/ecr/fiscal", opit::Envelope(NewRequestId(), ACommand),
                      kAnswerWait, body, AError, ARefused))
        return false;
    opit::TAnswer answer = opit::ReadAnswer(body);
    if (!answer.Ok) {
        AError = std::move(answer.Error);
        // PostEnvelope left the flag false on success, so the verdict now comes from the answer
        // alone.
        ARefused = answer.Refused;
        return false;
    }
    AAnswer = std::move(answer.Inner);
    return true;
}

bool TOPitLink::Export(const opit::TJson& AReport, std::string& ABody, std::string& AError,
                       bool& ARefused) {
    return PostEnvelope(BaseUrl() + "/command/ecr/fiscal/export",
                        opit::ExportEnvelope(NewRequestId(), AReport), kExportWait, ABody, AError,
                        ARefused);
}

}  // namespace kv
