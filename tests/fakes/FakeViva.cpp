/*
 * Scripts canned JSON replies for the routes of a session-based payment terminal and leaves the
 * serving to TFakeHttpPeer. A new object already has session S-1, approved for 1234 without a
 * pending answer.
 */
#include "fakes/FakeViva.h"

namespace kvtest {

TFakeViva::TFakeViva() {
    Script("GET", "/terminal/info",
           {Json(200, R"({"model":"Viva POS","serialNumber":"VV-77","softwareVersion":"3.2",)"
                      R"("currentTime":"2026-03-14T11:26:53+02:00"})")});
    Script("POST", "/sessions/eod", {Json(200, R"({"status":"Closed"})")});
    Script("DELETE", "/sessions/last", {Json(204, "")});
    SetSession("S-1", 0, Approved("S-1", 1234));
}

// The id is spliced in unescaped, so it must not contain quotes or backslashes.
std::string TFakeViva::Approved(const std::string& id, long long amount) {
    return R"({"status":"Approved","retrievalReferenceNumber":"700112345678",)"
           R"("authorizationId":"V1V2V3","amount":)" +
           std::to_string(amount) +
           R"(,"maskedPan":"5413********0011","cardType":"MC",)"
           R"("sessionId":")" +
           id + R"("})";
}

// The same id goes into the creation reply and the polled path, so a client that follows the reply
// finds its session.
void TFakeViva::SetSession(const std::string& id, int pending, const std::string& finalReply) {
    Script("POST", "/sessions", {Json(201, R"({"sessionId":")" + id + R"("})")});
    ScriptPendingThen("GET", "/sessions/" + id, Json(200, R"({"status":"Pending"})"), pending,
                      Json(200, finalReply));
}

}  // namespace kvtest
